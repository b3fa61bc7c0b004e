#pragma once

// The program's fsync() calls pass through a probe (the link wraps fsync): a test sees which
// file was flushed and how long it was then.

#include <sys/types.h>

#include <vector>

void ForgetFlushes();
// The sizes the file had at each flush of it since ForgetFlushes(), in order.
std::vector<off_t> FlushedSizes(dev_t device, ino_t inode);
