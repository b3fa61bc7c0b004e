#pragma once

// A group, other than root's, that this process may give a node of its own: root may give
// any, another user those it is in. Tests make a node whose group a user without permission
// could join.

#include <sys/types.h>

#include <string>

// dialout where the system has it; 0 when this process may give no group but root's.
gid_t GroupToGive();
// The group's name as the system has it, or its number.
std::string GroupNameOf(gid_t gid);
