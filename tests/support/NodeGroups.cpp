/*
 * Picks a group for a test's node, dialout before others, and turns group ids into names. Root
 * gets dialout's usual Debian number where the system has no such group.
 */
#include "NodeGroups.h"

#include <grp.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr const char* PreferredGroup = "dialout";
constexpr gid_t RootGroup = 0;
constexpr gid_t DialoutOnDebian = 20;

}  // namespace

gid_t GroupToGive()
{
    const group* preferred = getgrnam(PreferredGroup);
    if (geteuid() == 0)
        return preferred != nullptr ? preferred->gr_gid : DialoutOnDebian;
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
    groups.resize(static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    // The list from getgroups may leave out the effective group, so it is added; a duplicate does
    // no harm to the searches below.
    groups.push_back(getegid());
    for (const gid_t gid : groups) {
        if (preferred != nullptr && gid == preferred->gr_gid)
            return gid;
    }
    for (const gid_t gid : groups) {
        if (gid != RootGroup)
            return gid;
    }
    return RootGroup;
}

std::string GroupNameOf(gid_t gid)
{
    const group* found = getgrgid(gid);
    return found != nullptr ? found->gr_name : std::to_string(gid);
}
