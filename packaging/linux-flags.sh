# shellcheck shell=bash
# The compiler and linker flags of the Linux programs, for ./package.sh's .deb and for the
# build test.sh tests in, so that both compile the programs' code alike (and test.sh's compiler
# cache serves the package the objects its own build made). Sourced; run from the repository's
# top folder, which the flags map to "." in the programs (dpkg-buildflags' -ffile-prefix-map).

# compiler_accepts FLAG: whether the C++ compiler of the Linux build takes FLAG.
compiler_accepts() {
  echo 'int main() { return 0; }' | "${CXX:-c++}" -Werror "$1" -x c++ - -o /dev/null 2>/dev/null
}

# linux_flags: sets linux_cxxflags and linux_ldflags to Debian's hardening flags, all of them.
# Stack clash protection and CET (-fcf-protection) are only in dpkg-buildflags from Debian 13
# on; where the compiler gives them they are added here. Without -g: the packages carry
# stripped programs and no debug symbols package, so debug information would only make every
# compile half as slow again and then be thrown away.
linux_flags() {
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
  linux_cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  linux_ldflags=$(dpkg-buildflags --get LDFLAGS)
  local flag
  for flag in -fstack-clash-protection -fcf-protection; do
    if [[ " $linux_cxxflags " != *" $flag "* ]] && compiler_accepts "$flag"; then
      linux_cxxflags+=" $flag"
    fi
  done
}
