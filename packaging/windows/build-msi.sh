#!/usr/bin/env bash
# Makes the Windows Installer package of the programs in a folder:
#
#   packaging/windows/build-msi.sh PROGRAMS VERSION OUTPUT.msi
#
# PROGRAMS holds what the Windows zip carries: kasetron.exe, kasetron-cli.exe, CZYTAJ.txt and
# the help pages instrukcja.html and troubleshooting.html. The licence, the other documents a technician reads and the icon come
# from this repository. VERSION is the packages' own: three numbers, which Windows Installer
# compares when one version meets another, and +standin for programs that carry the stand-in
# firmware image (3.2.0+standin), which the product's name then says and its ProductCode
# tells apart. The programs' own file versions are read from their version resources. The
# package is dated SOURCE_DATE_EPOCH (the last commit's where it is unset).
#
# wixl (Debian package wixl) builds the package from kasetron.wxs; msibuild (msitools) then
# writes into it what this wixl cannot express, and what it would take from the clock or at
# random. The same folder, version and date give the same bytes.
set -euo pipefail

# The one code that ties every version of Kasetron together, so that each new one replaces
# the one installed. Never change it: a package with another would install beside the old one.
readonly upgrade_code='{E0938B4B-9EED-4610-9228-AD2E363DF9E2}'
# Polish, as the programs' version resources and the texts of the package are.
readonly language=1045
readonly codepage=1250
readonly desktop_shortcut_condition='DESKTOP_SHORTCUT = 1 OR REMOVE ~= "ALL"'
readonly standin_suffix=+standin
# Windows Installer's Upgrade attributes: found but left installed, and the version's bounds
# themselves within the range.
readonly upgrade_only_detect=2 upgrade_minimum_included=256 upgrade_maximum_included=512
readonly program_files=(kasetron.exe kasetron-cli.exe)
readonly zip_files=("${program_files[@]}" CZYTAJ.txt instrukcja.html troubleshooting.html)
readonly repository_docs=(install.md ports.md window.md)
# Standard places of the two actions that set and restore PATH in the execute sequence.
readonly remove_environment_sequence=3300
readonly write_environment_sequence=5200

usage() {
  echo "usage: $0 PROGRAMS_FOLDER VERSION OUTPUT.msi   (VERSION: three numbers, e.g. 3.2.0, or 3.2.0$standin_suffix)" >&2
  exit 2
}

[ $# -eq 3 ] || usage
programs=$(realpath -e -- "$1")
package_version=$2
output=$(realpath -m -- "$3")
[[ $package_version =~ ^[0-9]+\.[0-9]+\.[0-9]+("$standin_suffix")?$ ]] || usage
version=${package_version%"$standin_suffix"}
standin=no
[ "$version" = "$package_version" ] || standin=yes
repo=$(cd "$(dirname "$0")/../.." && pwd)
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct)}
# Dates are read and written as local times: in UTC they are the same everywhere. Until the
# package names its code page, wixl and msibuild write its strings in the one the language
# WINDOWS_LANGUAGE has (libgsf's choice, from the locale where it is unset): Polish, 1250,
# that of the package.
export TZ=UTC LC_ALL=C.UTF-8 WINDOWS_LANGUAGE=pl

# uuid_v5 NAMESPACE NAME: the name-based UUID (SHA-1, RFC 4122) of NAME in the namespace UUID
# NAMESPACE, in upper case and braces as Windows Installer writes GUIDs.
uuid_v5() {
  local namespace=${1//[\{\}-]/} hash
  # shellcheck disable=SC2059,SC2001 # the format is the namespace's bytes as \x escapes
  hash=$({ printf "$(sed 's/../\\x&/g' <<<"$namespace")"; printf '%s' "$2"; } | sha1sum)
  printf '{%s-%s-5%s-%02x%s-%s}\n' "${hash:0:8}" "${hash:8:4}" "${hash:13:3}" \
    $(((0x${hash:16:2} & 0x3f) | 0x80)) "${hash:18:2}" "${hash:20:12}" | tr a-f A-F
}

# file_version PROGRAM: the file version in PROGRAM's version resource (VS_FIXEDFILEINFO,
# found by its signature), as four numbers.
file_version() {
  local at words
  at=$(LC_ALL=C grep -obUaP '\xBD\x04\xEF\xFE' "$1" | head -n 1 | cut -d : -f 1)
  if [ -z "$at" ]; then
    echo "$1 has no version resource" >&2
    return 1
  fi
  read -r -a words < <(od --endian=little -An -tu2 -j $((at + 8)) -N 8 "$1")
  echo "${words[1]}.${words[0]}.${words[3]}.${words[2]}"
}

# msi_date SECONDS: a time as the summary information's import takes it.
msi_date() {
  date -d "@$1" '+%Y/%m/%d %H:%M:%S'
}

# idt FILE HEADER ROW...: writes a table in Windows Installer's import format, CR LF lines.
idt() {
  local file=$1
  shift
  printf '%s\r\n' "$@" >"$file"
}

stage=$(mktemp -d "${TMPDIR:-/tmp}/kasetron-msi.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# Every file as wixl packs it, dated and with modes of its own: the cabinet keeps both.
for file in "${zip_files[@]}"; do
  cp -- "$programs/$file" "$stage/"
done
for file in "${repository_docs[@]}"; do
  cp -- "$repo/docs/$file" "$stage/"
done
cp -- "$repo/packaging/debian/copyright" "$stage/copyright.txt"
cp -- "$repo/packaging/icons/kasetron.ico" "$repo/packaging/windows/kasetron.wxs" "$stage/"
chmod 644 "$stage"/*
touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*

# One code for every build of a version and image kind: the stand-in's package is another
# product than the field's of the same version.
product_code=$(uuid_v5 "$upgrade_code" "$package_version")
(cd "$stage" && wixl --arch x64 -D "Version=$version" -D "StandIn=$standin" -D "ProductCode=$product_code" \
  -D "UpgradeCode=$upgrade_code" -D "Language=$language" -D "Codepage=$codepage" -o built.msi kasetron.wxs)

# --- What wixl cannot say ----------------------------------------------------------------------
queries=()

# The programs' versions: without them Windows Installer takes a program for a text file and
# replaces it by its date and checksum, not by its version. A versioned file has no checksum row.
for file in "${program_files[@]}"; do
  id=${file//-/_}
  queries+=("UPDATE \`File\` SET \`Version\` = '$(file_version "$stage/$file")', \`Language\` = '$language' WHERE \`File\` = '$id'"
            "DELETE FROM \`MsiFileHash\` WHERE \`File_\` = '$id'")
done

# The other kind of the same version (the stand-in's or the field's) is found, to be refused:
# both bounds are the version itself, and both included, which wixl does not say of the
# maximum. The attributes are part of the row's key: the row is made again.
same_version_attributes=$((upgrade_only_detect + upgrade_minimum_included + upgrade_maximum_included))
queries+=("DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'KASETRON_SAME_VERSION_DETECTED'"
          "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMin\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$version', '$version', $same_version_attributes, 'KASETRON_SAME_VERSION_DETECTED')")

# The desktop shortcut only when asked for, and taken away again on removal (REMOVE=ALL), when
# the property is not given: Wine takes a component whose condition is false for one not
# installed. A property given to msiexec reaches the per-machine installation only when it is
# declared secure.
secure_properties=$(msiinfo export "$stage/built.msi" Property | sed -n 's/^SecureCustomProperties\t\(.*\)\r$/\1/p')
queries+=("UPDATE \`Component\` SET \`Condition\` = '$desktop_shortcut_condition' WHERE \`Component\` = 'DesktopShortcut'"
          "UPDATE \`Property\` SET \`Value\` = '${secure_properties:+$secure_properties;}DESKTOP_SHORTCUT' WHERE \`Property\` = 'SecureCustomProperties'")

# kasetron-cli.exe on the system PATH: the install folder added at its end (=: set on
# install, -: taken out again on removal, *: the system's variable, [~];: after what is there).
idt "$stage/Environment.idt" $'Environment\tName\tValue\tComponent_' $'s72\tl255\tL255\ts72' $'Environment\tEnvironment' \
  $'KasetronCliPath\t=-*PATH\t[~];[INSTALLDIR]\tKasetronCliExe'
queries+=("INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', $remove_environment_sequence)"
          "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', $write_environment_sequence)")

# The strings in the Polish code page, whatever the locale of the build.
idt "$stage/_ForceCodepage.idt" '' '' "$codepage"$'\t_ForceCodepage'

# summary_information PACKAGE_CODE: the summary information's table with the package's code,
# its languages and its dates, in place of what wixl took from the clock and at random.
summary_information() {
  local date
  date=$(msi_date "$SOURCE_DATE_EPOCH")
  idt "$stage/_SummaryInformation.idt" $'PropertyId\tValue' $'i2\tl255' $'_SummaryInformation\tPropertyId' \
    $'7\tx64;'"$language" $'9\t'"$1" $'12\t'"$date" $'13\t'"$date"
}

# The package code names these very bytes: Windows Installer takes two packages with one code
# for the same. It is derived from the package made with a code of zeros.
summary_information '{00000000-0000-0000-0000-000000000000}'
(cd "$stage" && msibuild built.msi -i _ForceCodepage.idt Environment.idt _SummaryInformation.idt -q "${queries[@]}")
summary_information "$(uuid_v5 "$upgrade_code" "package $(sha256sum <"$stage/built.msi" | cut -d ' ' -f 1)")"
(cd "$stage" && msibuild built.msi -i _SummaryInformation.idt)

mv -- "$stage/built.msi" "$output"
