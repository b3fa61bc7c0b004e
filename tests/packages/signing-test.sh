#!/usr/bin/env bash
# Authenticode signing by packaging/windows/sign.sh, with a certificate authority made here by
# openssl and thrown away at the end: a code-signing certificate in a PKCS#12 file whose
# password is in a password file, and a time-stamp server's certificate.
#   - a small program (x86_64-w64-mingw32-gcc), a small MSI (wixl) and every FILE given are
#     signed as copies; osslsigncode verify -CAfile passes on each, SHA-256, named Kasetron,
#     and fails once one byte of the signed content has changed;
#   - given the Windows package build, cpack packs its zip again with the certificate, as
#     package.sh passes it, and the zip's programs are signed the same way (signed where CPack
#     has stripped them: cmake/SignWindowsPrograms.cmake); without one they carry no signature;
#   - the password reaches osslsigncode by its file's name, never on a command line, and is
#     in no output; nothing is left beside the file or in TMPDIR;
#   - without a certificate nothing is signed; options that cannot sign are refused before
#     anything is signed, and a signing that fails leaves the file as it was;
#   - a time stamp from a local RFC 3161 server (openssl ts behind Python's HTTP server);
#   - a key and certificate on a PKCS#11 token: SoftHSM's, through OpenSSL's PKCS#11 engine
#     (SKIPPED where softhsm2, libengine-pkcs11-openssl or opensc's pkcs11-tool is missing).
#
#   tests/packages/signing-test.sh [--windows-build DIR] [FILE...]
#
# DIR: the Windows build that package.sh packed (build-package-windows), left as it is; the
# FILEs, Windows programs (.exe) or MSIs (.msi), are signed as copies.
#
# Prints PASS, FAIL or SKIPPED for each check, ends with "N passed, N failed, N skipped" and
# exits 1 if anything failed. Takes a few seconds.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
sign=$repo/packaging/windows/sign.sh
softhsm_module=/usr/lib/softhsm/libsofthsm2.so
token_label=kasetron-signing-test
token_object=code-signing
server_wait_seconds=10
# The text each kind of file holds in its signed content, where one byte is changed: a
# program's DOS stub, and a name from every MSI's string pool.
declare -A signed_marker=([exe]="This program cannot be run" [msi]="ProductCode")

# shellcheck source=checks.sh
source "$repo/tests/packages/checks.sh"

windows_build=""
if [ "${1:-}" = --windows-build ]; then
  windows_build=${2:?--windows-build needs the build folder}
  shift 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kasetron-signing.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

for tool in openssl osslsigncode; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: signing: $tool is not installed (apt-get install $tool)"
    echo "0 passed, 0 failed, 1 skipped"
    exit 0
  fi
done

# --- A throw-away certificate authority ------------------------------------------------------
authority=$work/authority
mkdir "$authority"
ca=$authority/ca.pem
pkcs12=$authority/signer.p12
password_file=$authority/password
openssl rand -hex 16 >"$password_file"
password=$(cat "$password_file")

# certificate NAME SUBJECT EXTENSIONS: a key and a certificate for NAME, issued by the CA.
certificate() {
  openssl req -new -newkey rsa:2048 -nodes -keyout "$authority/$1.key" -subj "$2" \
    -out "$authority/$1.csr" 2>/dev/null
  openssl x509 -req -in "$authority/$1.csr" -CA "$ca" -CAkey "$authority/ca.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days 30 -sha256 -extfile <(printf '%s\n' "$3") -out "$authority/$1.pem" 2>/dev/null
}

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$authority/ca.key" -subj "/CN=Kasetron test authority" \
  -days 30 -sha256 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -out "$ca" 2>/dev/null
certificate signer "/O=Kasetron test/CN=Kasetron test signer" \
  "basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning"
certificate tsa "/CN=Kasetron test time stamps" \
  "basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping"
openssl pkcs12 -export -inkey "$authority/signer.key" -in "$authority/signer.pem" -certfile "$ca" \
  -name "Kasetron test signer" -passout "file:$password_file" -out "$pkcs12"

# --- What is signed --------------------------------------------------------------------------
originals=$work/originals
mkdir "$originals"

if command -v x86_64-w64-mingw32-gcc >/dev/null; then
  printf 'int main(void) { return 0; }\n' >"$work/small.c"
  x86_64-w64-mingw32-gcc -s -o "$originals/small.exe" "$work/small.c"
else
  echo "  no small program: x86_64-w64-mingw32-gcc is not installed (apt-get install gcc-mingw-w64-x86-64)"
fi

if command -v wixl >/dev/null; then
  echo "read me" >"$work/readme.txt"
  cat >"$work/small.wxs" <<WXS
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="F3A5E0C2-6B1D-4E8A-9C47-2D0B8E61A935" Name="Kasetron signing test" Language="1033"
           Version="1.0.0" Manufacturer="Kasetron test" UpgradeCode="0C9B7F4E-52A8-4D36-8E1F-A6D3B2C45E70">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="small.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="Kasetron signing test">
          <Component Id="Readme" Guid="7E2D9A41-B3C5-4F08-8D6A-1E4F0B9C2A57" Win64="yes">
            <File Id="Readme" Source="readme.txt"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Everything" Level="1"><ComponentRef Id="Readme"/></Feature>
  </Product>
</Wix>
WXS
  (cd "$work" && wixl -a x64 -o "$originals/small.msi" small.wxs)
else
  echo "  no small MSI: wixl is not installed (apt-get install wixl)"
fi

for file in "$@"; do
  cp -- "$file" "$originals/"
done

# osslsigncode through a stand-in that writes down every command line it is given.
command_lines=$work/osslsigncode-command-lines.txt
mkdir "$work/bin"
cat >"$work/bin/osslsigncode" <<STANDIN
#!/bin/sh
printf '%s\n' "\$*" >>"$command_lines"
exec $(command -v osslsigncode) "\$@"
STANDIN
chmod +x "$work/bin/osslsigncode"
export PATH=$work/bin:$PATH
# Where sign.sh keeps its scratch files: it must leave nothing here.
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

# fresh_copy NAME FOLDER: a copy of the original NAME in FOLDER, alone there; prints its path.
fresh_copy() {
  rm -rf "$2"
  mkdir -p "$2"
  cp -p -- "$originals/$1" "$2/$1"
  echo "$2/$1"
}

# run_sign LOG [ARGS...]: sign.sh ARGS with the test's password file, its output into LOG.
run_sign() {
  local log=$1
  shift
  KASETRON_SIGN_PASSWORD_FILE=$password_file "$sign" "$@" >"$log" 2>&1
}

# change_byte FILE TEXT: adds one to the first byte of TEXT in FILE.
change_byte() {
  local offset byte
  offset=$(grep -obaF -m 1 "$2" "$1" | head -n 1 | cut -d : -f 1)
  [ -n "$offset" ] || return 1
  byte=$(od -An -tu1 -j "$offset" -N 1 "$1" | tr -d ' ')
  printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek="$offset" conv=notrunc status=none
}

# verifies FILE LOG [OPTIONS...]: whether osslsigncode verifies FILE trusting the test's CA.
verifies() {
  local file=$1 log=$2
  shift 2
  osslsigncode verify -CAfile "$ca" "$@" -in "$file" >"$log" 2>&1
}

# --- Signing with a PKCS#12 file -------------------------------------------------------------
signed=$work/signed
mkdir "$signed"

# signed_as_ours FILE LOG: whether osslsigncode verifies FILE trusting the test's CA, with a
# SHA-256 signature named Kasetron; its report in LOG.
signed_as_ours() {
  verifies "$1" "$2" || complain "osslsigncode verify -CAfile failed on $(basename "$1"):" "$2" || return 1
  grep -qE '^Message digest algorithm *: SHA256' "$2" && grep -qF 'Text description: Kasetron' "$2" ||
    complain "the signature of $(basename "$1") is not SHA-256 or not named Kasetron:" "$2"
}

signs_and_verifies() {
  local name=$1 folder=$work/pkcs12-$1 file
  file=$(fresh_copy "$name" "$folder")
  chmod 755 "$file"
  run_sign "$work/$name.sign.log" --sign-pkcs12 "$pkcs12" --sign-ca-file "$ca" "$file" ||
    complain "sign.sh failed:" "$work/$name.sign.log" || return 1
  signed_as_ours "$file" "$work/$name.verify.log" || return 1
  [ "$(stat -c %a "$file")" = 755 ] || complain "the signed file lost its mode: $(stat -c %a "$file")" || return 1
  [ "$(ls -A "$folder")" = "$name" ] || complain "more than the file in its folder: $(ls -A "$folder")" || return 1
  cp -p -- "$file" "$signed/$name"
}

signed_names=()
for original in "$originals"/*; do
  name=$(basename "$original")
  [ -n "${signed_marker[${name##*.}]:-}" ] || { echo "FAIL: $name is neither a program (.exe) nor an MSI"; failed=$((failed + 1)); continue; }
  signed_names+=("$name")
  check "sign.sh signs $name with the PKCS#12 certificate; osslsigncode verify -CAfile passes (SHA-256, Kasetron)" \
    signs_and_verifies "$name"
done
# The file that the checks below sign, each a copy of its own.
first_name=${signed_names[0]:-}
if [ -z "$first_name" ]; then
  echo "SKIPPED: signing: nothing to sign (apt-get install gcc-mingw-w64-x86-64 wixl)"
  echo "$passed passed, $failed failed, $((skipped + 1)) skipped"
  [ "$failed" -eq 0 ]
  exit
fi

# cpack_zip FOLDER [ARGS...]: cpack of the Windows build, with ARGS, into FOLDER; its zip
# unpacked into FOLDER/zip.
cpack_zip() {
  local folder=$1
  shift
  cpack --config "$windows_build/CPackConfig.cmake" -B "$folder" -D KASETRON_PACKAGE_STANDIN=ON "$@" >"$folder.log" 2>&1 ||
    complain "cpack failed:" "$folder.log" || return 1
  mkdir "$folder/zip"
  unzip -q "$folder"/*.zip -d "$folder/zip" || complain "cpack made no zip that unzips"
}

# The options as package.sh takes them and hands them to cpack: sign.sh sourced.
zip_programs_signed() {
  local folder=$work/cpack-signed program
  (
    # shellcheck source=../../packaging/windows/sign.sh
    source "$sign"
    KASETRON_SIGN_PASSWORD_FILE=$password_file signing_take_options "$work" --sign-pkcs12 "$pkcs12" --sign-ca-file "$ca" &&
      cpack_zip "$folder" "${signing_cpack_args[@]}"
  ) || return 1
  ls "$folder"/zip/*.exe >/dev/null 2>&1 || complain "no program in the zip" || return 1
  for program in "$folder"/zip/*.exe; do
    signed_as_ours "$program" "$work/zip-$(basename "$program").verify.log" || return 1
    cp -p -- "$program" "$signed/zip-$(basename "$program")"
  done
}

zip_programs_unsigned_without_a_certificate() {
  local folder=$work/cpack-unsigned program
  cpack_zip "$folder" || return 1
  for program in "$folder"/zip/*.exe; do
    ! osslsigncode extract-signature -in "$program" -out "$work/signature.der" >"$work/unsigned.log" 2>&1 ||
      complain "$(basename "$program") carries a signature" || return 1
  done
}

if [ -n "$windows_build" ]; then
  check "cpack, given the certificate as package.sh gives it, signs the zip's programs after stripping them; they verify" \
    zip_programs_signed
  check "cpack without a certificate leaves the zip's programs unsigned" zip_programs_unsigned_without_a_certificate
fi

# The signature covers the content: one byte changed in a signed copy, and it no longer verifies.
changed_byte_fails() {
  local name=$1 copy=$work/changed-$1
  cp -- "$signed/$name" "$copy"
  change_byte "$copy" "${signed_marker[${name##*.}]}" || complain "no \"${signed_marker[${name##*.}]}\" in $name" || return 1
  ! verifies "$copy" "$work/$name.changed.log" ||
    complain "osslsigncode verify passed with a byte changed:" "$work/$name.changed.log"
}
for file in "$signed"/*; do
  [ -f "$file" ] || continue
  check "$(basename "$file") signed, then one byte changed, fails osslsigncode verify" changed_byte_fails "$(basename "$file")"
done

password_stays_secret() {
  [ -s "$command_lines" ] || complain "osslsigncode was never run" || return 1
  ! grep -qF -e "$password" -e '-pass ' "$command_lines" ||
    complain "a command line of osslsigncode holds the password:" "$command_lines" || return 1
  grep -qF -- "-readpass $password_file" "$command_lines" ||
    complain "osslsigncode was not given the password file:" "$command_lines" || return 1
  ! grep -lF "$password" "$work"/*.log >"$work/logs-with-password.txt" ||
    complain "the password is in sign.sh's output:" "$work/logs-with-password.txt" || return 1
  [ -z "$(ls -A "$TMPDIR")" ] || complain "left in TMPDIR: $(ls -A "$TMPDIR")"
}
check "the password reaches osslsigncode as a file's name, in no command line and no output; TMPDIR is left empty" \
  password_stays_secret

# As package.sh uses it: sourced, the signing options taken out of the arguments that go on to
# CMake, from another folder than the one the relative paths are relative to.
sourced_as_package_sh_does() {
  local file
  file=$(fresh_copy "$first_name" "$work/sourced")
  (
    set -euo pipefail
    cd /
    # shellcheck source=../../packaging/windows/sign.sh
    source "$sign"
    KASETRON_SIGN_PASSWORD_FILE=$(basename "$password_file") signing_take_options "$authority" \
      image.bin --sign-pkcs12 "$(basename "$pkcs12")" -DKASETRON_WERROR=ON --sign-ca-file "$(basename "$ca")" "-DA=b c"
    [ "$(printf '%s|' "${signing_rest[@]}")" = "image.bin|-DKASETRON_WERROR=ON|-DA=b c|" ] ||
      complain "the arguments left for CMake: $(printf '[%s] ' "${signing_rest[@]}")" || exit 1
    sign_files "$file"
  ) >"$work/sourced.log" 2>&1 || complain "sourced sign.sh:" "$work/sourced.log" || return 1
  verifies "$file" "$work/sourced.verify.log" || complain "osslsigncode verify -CAfile failed:" "$work/sourced.verify.log"
}
check "sourced, sign.sh takes its options out of package.sh's arguments, the rest in order, paths from the caller's folder" \
  sourced_as_package_sh_does

# --- Without a certificate, and what is refused ----------------------------------------------

nothing_signed_without_a_certificate() {
  local file
  file=$(fresh_copy "$first_name" "$work/unsigned")
  run_sign "$work/unsigned.log" "$file" || complain "sign.sh without a certificate failed:" "$work/unsigned.log" || return 1
  cmp -s "$originals/$first_name" "$file" || complain "sign.sh without a certificate changed $first_name"
}
check "without a certificate sign.sh leaves the file as it was" nothing_signed_without_a_certificate

touch "$work/module.so"
echo "not the password" >"$work/wrong-password"
token_uri="pkcs11:token=$token_label;object=$token_object"
# Each row: what is wrong | sign.sh's status | what it says | the password file (the test's when
# empty) | the options, separated by |.
refusals=(
  "a PKCS#12 option without its file|2|--sign-pkcs12 needs a value||--sign-pkcs12"
  "a PKCS#12 file that is not there|2|is not a readable file||--sign-pkcs12|$work/missing.p12"
  "a PKCS#12 file and a token|2|not both||--sign-pkcs12|$pkcs12|--sign-pkcs11-module|$work/module.so|--sign-pkcs11-uri|$token_uri"
  "a token module without its URI|2|needs both||--sign-pkcs11-module|$work/module.so"
  "a token URI without its module|2|needs both||--sign-pkcs11-uri|$token_uri"
  "a token URI that is none|2|takes a PKCS#11 URI||--sign-pkcs11-module|$work/module.so|--sign-pkcs11-uri|$token_label"
  "a PIN in the token URI|2|the PIN does not go into the URI||--sign-pkcs11-module|$work/module.so|--sign-pkcs11-uri|$token_uri;pin-value=1234"
  "a time-stamp server without a certificate|2|need a certificate||--timestamp-url|http://127.0.0.1:9/"
  "a password file that is not there|2|is not a readable file|$work/missing-password|--sign-pkcs12|$pkcs12"
  "a wrong password|1|could not sign|$work/wrong-password|--sign-pkcs12|$pkcs12|--sign-ca-file|$ca"
  "a certificate the check after signing does not trust|1|does not verify||--sign-pkcs12|$pkcs12"
)

# refused STATUS TEXT PASSWORD_FILE OPTIONS: sign.sh with OPTIONS (separated by |) exits with
# STATUS, says TEXT, and leaves the file as it was.
refused() {
  local status=$1 says_what=$2 row_password_file=${3:-$password_file} options file rc=0
  IFS='|' read -r -a options <<<"$4"
  file=$(fresh_copy "$first_name" "$work/refused")
  # The file first: an option that lacks its value is then the last argument.
  KASETRON_SIGN_PASSWORD_FILE=$row_password_file "$sign" "$file" "${options[@]}" >"$work/refused.log" 2>&1 || rc=$?
  [ "$rc" -eq "$status" ] || complain "sign.sh exited $rc, not $status:" "$work/refused.log" || return 1
  says "$says_what" "$work/refused.log" || complain "sign.sh did not say \"$says_what\":" "$work/refused.log" || return 1
  cmp -s "$originals/$first_name" "$file" || complain "sign.sh changed the file"
}
for row in "${refusals[@]}"; do
  IFS='|' read -r what status says_what row_password_file options <<<"$row"
  check "sign.sh refuses $what (exit $status), the file unchanged" refused "$status" "$says_what" "$row_password_file" "$options"
done

# --- A time stamp ----------------------------------------------------------------------------
# An RFC 3161 server on a free local port: openssl ts answers each request.
start_time_stamp_server() {
  cat >"$authority/tsa.cnf" <<CNF
[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = $authority/tsa-serial
crypto_device = builtin
signer_cert = $authority/tsa.pem
certs = $ca
signer_key = $authority/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
  echo 01 >"$authority/tsa-serial"
  cat >"$work/tsa-server.py" <<'PY'
import http.server, os, subprocess, sys
config, port_file = sys.argv[1], sys.argv[2]
class TimeStamps(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", "/dev/stdin",
                                "-out", "/dev/stdout"], input=query, capture_output=True, check=True).stdout
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
with open(port_file + ".new", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".new", port_file)
server.serve_forever()
PY
  python3 "$work/tsa-server.py" "$authority/tsa.cnf" "$work/tsa-port" >"$work/tsa-server.txt" 2>&1 &
  server_pid=$!
  local waited=0
  until [ -s "$work/tsa-port" ]; do
    ((waited < server_wait_seconds * 10)) || return 1
    sleep 0.1
    waited=$((waited + 1))
  done
}

time_stamped() {
  local file
  command -v python3 >/dev/null || { echo "  python3 is not installed"; return "$skip_status"; }
  start_time_stamp_server || complain "the time-stamp server did not start:" "$work/tsa-server.txt" || return 1
  file=$(fresh_copy "$first_name" "$work/time-stamped")
  run_sign "$work/time-stamp.sign.log" --sign-pkcs12 "$pkcs12" --sign-ca-file "$ca" \
    --timestamp-url "http://127.0.0.1:$(cat "$work/tsa-port")/" "$file" ||
    complain "sign.sh failed:" "$work/time-stamp.sign.log" || return 1
  verifies "$file" "$work/time-stamp.verify.log" -TSA-CAfile "$ca" ||
    complain "osslsigncode verify failed:" "$work/time-stamp.verify.log" || return 1
  grep -qi 'timestamp.*verification: ok' "$work/time-stamp.verify.log" ||
    complain "the signature carries no verified time stamp:" "$work/time-stamp.verify.log"
}
check "sign.sh --timestamp-url adds a time stamp from an RFC 3161 server, which verifies" time_stamped

# --- A PKCS#11 token -------------------------------------------------------------------------
pkcs11_engine_installed() {
  local directory
  directory=$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')
  [ -f "$directory/pkcs11.so" ]
}

# make_token: a SoftHSM token in the work folder holding the signer's key and certificate,
# labelled token_object; its PIN is the test's password.
make_token() {
  export SOFTHSM2_CONF=$work/softhsm2.conf
  mkdir "$work/tokens"
  printf 'directories.tokendir = %s\nobjectstore.backend = file\n' "$work/tokens" >"$SOFTHSM2_CONF"
  softhsm2-util --init-token --free --label "$token_label" --so-pin "$password" --pin "$password" >/dev/null
  openssl pkcs8 -topk8 -nocrypt -in "$authority/signer.key" -outform DER -out "$work/signer.key.der"
  openssl x509 -in "$authority/signer.pem" -outform DER -out "$work/signer.der"
  local object
  for object in "privkey:$work/signer.key.der" "cert:$work/signer.der"; do
    pkcs11-tool --module "$softhsm_module" --token-label "$token_label" --login --pin "$password" \
      --write-object "${object#*:}" --type "${object%%:*}" --id 01 --label "$token_object" >/dev/null
  done
}

signs_with_a_token() {
  local file
  [ -f "$softhsm_module" ] && command -v softhsm2-util >/dev/null ||
    { echo "  SoftHSM is not installed (apt-get install softhsm2)"; return "$skip_status"; }
  command -v pkcs11-tool >/dev/null || { echo "  pkcs11-tool is not installed (apt-get install opensc)"; return "$skip_status"; }
  pkcs11_engine_installed || { echo "  OpenSSL's PKCS#11 engine is not installed (apt-get install libengine-pkcs11-openssl)"; return "$skip_status"; }
  make_token >"$work/token.log" 2>&1 || complain "the SoftHSM token could not be made:" "$work/token.log" || return 1
  file=$(fresh_copy "$first_name" "$work/token")
  : >"$command_lines"
  run_sign "$work/token.sign.log" --sign-pkcs11-module "$softhsm_module" --sign-pkcs11-uri "$token_uri" \
    --sign-ca-file "$ca" "$file" || complain "sign.sh failed:" "$work/token.sign.log" || return 1
  verifies "$file" "$work/token.verify.log" || complain "osslsigncode verify -CAfile failed:" "$work/token.verify.log" || return 1
  ! grep -qF "$password" "$command_lines" "$work/token.sign.log" ||
    complain "the PIN is on a command line of osslsigncode or in sign.sh's output:" "$command_lines"
}
check "sign.sh signs $first_name with the key and certificate on a PKCS#11 token (SoftHSM); the PIN stays in its file" \
  signs_with_a_token

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
