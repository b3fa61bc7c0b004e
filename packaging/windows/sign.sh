#!/usr/bin/env bash
# Authenticode signatures for the Windows programs and the installer, made with osslsigncode:
#
#   packaging/windows/sign.sh [OPTIONS] FILE...   signs each program (.exe) or MSI FILE in
#                                                 place, then verifies its signature
#
# package.sh sources this file instead and calls its two functions:
#   signing_take_options DIR ARGS...  takes the OPTIONS out of ARGS, relative paths from DIR;
#                                     the other arguments are left in the array signing_rest,
#                                     and in signing_cpack_args what cpack needs to sign the
#                                     programs where it has stripped them
#                                     (cmake/SignWindowsPrograms.cmake)
#   sign_files FILE...                signs and verifies each FILE in place, as the command does
#
# OPTIONS (one certificate at most; without one nothing is signed and the files stay as they
# were, byte for byte):
#   --sign-pkcs12 FILE            the certificate with its private key, a PKCS#12 file (.pfx)
#   --sign-pkcs11-module MODULE   a hardware token: the PKCS#11 module of its maker (a .so),
#   --sign-pkcs11-uri URI         and the PKCS#11 URI of the certificate and key on it
#   --timestamp-url URL           an RFC 3161 time-stamp server: the signature then stays valid
#                                 after the certificate has expired
#   --sign-ca-file FILE           roots (PEM) that the check after signing trusts beside the
#                                 system's public ones: a company's own certificate authority
#
# The PKCS#12 file's password, or the token's PIN, is in the file that
# KASETRON_SIGN_PASSWORD_FILE names (none when it is unset), and reaches osslsigncode as that
# file's name: a password on a command line is in the process list for every user to read.
# Nothing here prints the options or copies the key: the signed copy and the roots that the
# check trusts are written to a folder under TMPDIR that goes when the signing ends.

# Debian's bundle of the public roots, which osslsigncode trusts when it is given none.
signing_system_roots=/etc/ssl/certs/ca-certificates.crt
signing_product_name=Kasetron
# What signing_take_options read; until it has read anything, nothing is signed.
signing_pkcs12="" signing_module="" signing_uri="" signing_timestamp_url="" signing_ca_file=""
signing_password_file="" signing_rest=() signing_cpack_args=()

# signing_usage TEXT: says what is wrong with the signing options; always false (status 2).
signing_usage() {
  echo "sign: $1" >&2
  return 2
}

# signing_path DIR FILE: FILE, taken from DIR when it is relative; nothing for no FILE.
signing_path() {
  case $2 in
    "") ;;
    /*) echo "$2" ;;
    *) echo "$1/$2" ;;
  esac
}

# signing_readable WHAT FILE: whether FILE is a readable file; says so when not.
signing_readable() {
  [ -f "$2" ] && [ -r "$2" ] || signing_usage "$1 $2 is not a readable file"
}

# signing_take_options DIR ARGS...: reads the signing options out of ARGS into the signing_*
# variables, relative paths taken from DIR, and leaves the other arguments in signing_rest.
# Refuses (status 2) options that cannot sign: a missing file, half a token, a PIN in the URI.
signing_take_options() {
  local dir=$1 name value
  shift
  while (($#)); do
    case $1 in
      --sign-pkcs12 | --sign-pkcs11-module | --sign-pkcs11-uri | --timestamp-url | --sign-ca-file)
        (($# >= 2)) || signing_usage "$1 needs a value" || return
        name=$1 value=$2
        shift
        case $name in
          --sign-pkcs12) signing_pkcs12=$(signing_path "$dir" "$value") ;;
          --sign-pkcs11-module) signing_module=$(signing_path "$dir" "$value") ;;
          --sign-pkcs11-uri) signing_uri=$value ;;
          --timestamp-url) signing_timestamp_url=$value ;;
          --sign-ca-file) signing_ca_file=$(signing_path "$dir" "$value") ;;
        esac
        ;;
      *) signing_rest+=("$1") ;;
    esac
    shift
  done
  signing_password_file=$(signing_path "$dir" "${KASETRON_SIGN_PASSWORD_FILE:-}")
  signing_check_options || return
  [ -n "$signing_pkcs12$signing_module" ] || return 0
  signing_install_tools
  signing_cpack_args=(
    -D "KASETRON_SIGN_PKCS12=$signing_pkcs12" -D "KASETRON_SIGN_PKCS11_MODULE=$signing_module"
    -D "KASETRON_SIGN_PKCS11_URI=$signing_uri" -D "KASETRON_SIGN_TIMESTAMP_URL=$signing_timestamp_url"
    -D "KASETRON_SIGN_CA_FILE=$signing_ca_file" -D "KASETRON_SIGN_PASSWORD_FILE=$signing_password_file"
  )
}

# signing_check_options: whether the options read can sign; says what is wrong when not.
signing_check_options() {
  if [ -z "$signing_pkcs12$signing_module$signing_uri" ]; then
    [ -z "$signing_timestamp_url$signing_ca_file" ] ||
      signing_usage "--timestamp-url and --sign-ca-file need a certificate: --sign-pkcs12, or --sign-pkcs11-module with --sign-pkcs11-uri"
    return
  fi
  if [ -n "$signing_module$signing_uri" ]; then
    [ -z "$signing_pkcs12" ] || signing_usage "sign with --sign-pkcs12 or with a PKCS#11 token, not both" || return
    [ -n "$signing_module" ] && [ -n "$signing_uri" ] ||
      signing_usage "a PKCS#11 token needs both --sign-pkcs11-module and --sign-pkcs11-uri" || return
    signing_readable "the PKCS#11 module" "$signing_module" || return
    [[ $signing_uri == pkcs11:* ]] || signing_usage "--sign-pkcs11-uri takes a PKCS#11 URI (pkcs11:token=…;object=…)" || return
    [[ $signing_uri != *pin-value=* ]] ||
      signing_usage "the PIN does not go into the URI, where the process list shows it: put it into the file that KASETRON_SIGN_PASSWORD_FILE names" || return
  else
    signing_readable "the PKCS#12 file" "$signing_pkcs12" || return
  fi
  [ -z "$signing_ca_file" ] || signing_readable "the root certificates" "$signing_ca_file" || return
  [ -z "$signing_password_file" ] || signing_readable "the password file (KASETRON_SIGN_PASSWORD_FILE)" "$signing_password_file"
}

# signing_install_tools: osslsigncode, and OpenSSL's PKCS#11 engine, through which osslsigncode
# reaches a token.
signing_install_tools() {
  local tools=(osslsigncode)
  [ -z "$signing_module" ] || tools+=(libengine-pkcs11-openssl)
  "$(dirname "${BASH_SOURCE[0]}")/../../tools/ensure-packages.sh" "${tools[@]}"
}

# signing_key_options: osslsigncode's options naming the certificate, the key and the password.
signing_key_options() {
  if [ -n "$signing_pkcs12" ]; then
    printf '%s\0' -pkcs12 "$signing_pkcs12"
  else
    # One URI names both: the engine looks for a certificate with it, then for a key.
    printf '%s\0' -pkcs11module "$signing_module" -pkcs11cert "$signing_uri" -key "$signing_uri"
  fi
  [ -z "$signing_password_file" ] || printf '%s\0' -readpass "$signing_password_file"
}

# sign_files FILE...: signs each FILE in place (SHA-256, named Kasetron, time-stamped when a
# server was given) and verifies it; does nothing without a certificate. Stops at the first
# file that cannot be signed or whose signature does not verify, and leaves that file unsigned.
sign_files() (
  [ -n "$signing_pkcs12$signing_module" ] || exit 0
  set -euo pipefail
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/kasetron-signing.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  local sign_options verify_options=() file
  mapfile -d '' sign_options < <(signing_key_options)
  sign_options+=(-h sha256 -n "$signing_product_name")
  [ -z "$signing_timestamp_url" ] || sign_options+=(-ts "$signing_timestamp_url")
  if [ -n "$signing_ca_file" ]; then
    cat "$signing_ca_file" >"$scratch/roots.pem"
    [ ! -r "$signing_system_roots" ] || cat "$signing_system_roots" >>"$scratch/roots.pem"
    verify_options=(-CAfile "$scratch/roots.pem" -TSA-CAfile "$scratch/roots.pem")
  fi
  for file in "$@"; do
    rm -f "$scratch/signed"
    osslsigncode sign "${sign_options[@]}" -in "$file" -out "$scratch/signed" >"$scratch/sign.log" 2>&1 ||
      { cat "$scratch/sign.log" >&2; echo "sign: could not sign $file" >&2; exit 1; }
    osslsigncode verify "${verify_options[@]}" -in "$scratch/signed" >"$scratch/verify.log" 2>&1 ||
      { cat "$scratch/verify.log" >&2; echo "sign: the signature made for $file does not verify" >&2; exit 1; }
    # Copied over, not moved: the file keeps its own mode.
    cp -- "$scratch/signed" "$file"
    echo "Signed and verified: $file${signing_timestamp_url:+ (time-stamped)}"
  done
)

# The command: OPTIONS and FILEs as above, run from the caller's folder.
signing_main() {
  signing_take_options "$PWD" "$@" || exit
  ((${#signing_rest[@]})) || { echo "usage: packaging/windows/sign.sh [OPTIONS] FILE..." >&2; exit 2; }
  local file
  for file in "${signing_rest[@]}"; do
    [ -f "$file" ] || signing_usage "$file is not a file" || exit
  done
  sign_files "${signing_rest[@]}"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  signing_main "$@"
fi
