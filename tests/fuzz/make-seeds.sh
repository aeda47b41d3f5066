#!/usr/bin/env bash
# Makes the seed corpus of every fuzz target under OUT/<target>/ (default
# build-fuzz/fuzz-seeds), from the openssl command, the fixtures that
# tests/fixtures/ makes, and the project's own encoders (fuzz_seed_maker and
# zr-softtoken of the fuzz build). Usage: make-seeds.sh [BUILD_DIR] [OUT]
#
# One function seeds_<target> per target, each called in turn; a target
# whose decoder lands later adds its function here.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-fuzz}" && pwd)
out=${2:-$build/fuzz-seeds}
fixtures=$root/tests/fixtures
maker=$build/tests/fuzz/fuzz_seed_maker
softtoken=$build/bin/zr-softtoken

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=0

# A seed: the file, with the selector octet in front when one is given.
seed() {  # target name file [selector]
  mkdir -p "$out/$1"
  if [ $# -ge 4 ]; then
    { printf "\\x$(printf %02x "$4")"; cat "$3"; } > "$out/$1/$2"
  else
    cp "$3" "$out/$1/$2"
  fi
}

# Keys, certificates, requests and messages made once with openssl.
make_material() {
  cd "$work"
  openssl genpkey -algorithm SM2 -out sm2.key 2>/dev/null
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.key 2>/dev/null
  openssl req -new -x509 -key sm2.key -sm3 -sigopt distid:1234567812345678 -subj "/C=CN/O=Fuzz/CN=sm2 ca" \
    -days 30 -addext keyUsage=digitalSignature,keyEncipherment -outform DER -out sm2.crt.der
  openssl x509 -inform DER -in sm2.crt.der -out sm2.crt.pem
  openssl req -new -x509 -key rsa.key -sha256 -subj "/C=CN/ST=Bei Jing/O=Fuzz, Ltd/CN=rsa" \
    -days 30 -outform DER -out rsa.crt.der
  openssl x509 -inform DER -in rsa.crt.der -out rsa.crt.pem
  openssl req -new -key sm2.key -sm3 -sigopt distid:1234567812345678 -subj "/CN=sm2 request" \
    -outform DER -out sm2.req.der
  openssl req -new -key rsa.key -sha256 -subj "/C=CN/CN=rsa request" -outform DER -out rsa.req.der
  openssl rsa -in rsa.key -RSAPublicKey_out -outform DER -out rsa.pub.der 2>/dev/null
  openssl rsa -in rsa.key -traditional -outform DER -out rsa.pri.der 2>/dev/null
  printf 'signed' > msg
  openssl dgst -sm3 -sign sm2.key -out sm2.sig.der msg
  openssl cms -data_create -in msg -outform DER -out data.p7.der
  openssl smime -sign -in msg -signer rsa.crt.pem -inkey rsa.key -nodetach -outform DER \
    -out signed.p7.der
  openssl smime -sign -in msg -signer rsa.crt.pem -inkey rsa.key -outform DER -out detached.p7.der
  openssl crl2pkcs7 -nocrl -certfile sm2.crt.pem -outform DER -out certs.p7.der
  openssl smime -encrypt -aes128 -in msg -outform DER -out enveloped.p7.der rsa.crt.pem
  openssl pkeyutl -encrypt -inkey sm2.key -in msg -out sm2.enc.der
  # The key envelope's two forms, written field by field.
  cat > env-rsa.cnf <<CNF
asn1 = SEQUENCE:env
[env]
version = INTEGER:1
alg = OID:1.2.840.113549.1.1.1
cipher = OID:1.2.840.113549.3.7
key = FORMAT:HEX,OCTETSTRING:$(openssl rand -hex 128)
data = FORMAT:HEX,OCTETSTRING:$(openssl rand -hex 40)
CNF
  openssl asn1parse -genconf env-rsa.cnf -out env-rsa.der >/dev/null
  openssl asn1parse -genstr "FORMAT:HEX,OCTETSTRING:$(openssl rand -hex 192)" -out env-sm2.der \
    >/dev/null
  # An end-entity certificate issued by the RSA one: the PFX reader looks
  # for a certificate that is not self-issued.
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out ee.key 2>/dev/null
  openssl req -new -key ee.key -subj "/CN=end entity" -out ee.csr
  openssl x509 -req -in ee.csr -CA rsa.crt.pem -CAkey rsa.key -days 30 -out ee.crt.pem 2>/dev/null
  openssl pkcs12 -export -inkey ee.key -in ee.crt.pem -certfile rsa.crt.pem -passout pass:fuzz \
    -out ee.pfx
  openssl pkcs12 -export -inkey rsa.key -in rsa.crt.pem -certfile sm2.crt.pem -passout pass:fuzz \
    -out rsa.pfx
  openssl pkcs12 -export -inkey rsa.key -in rsa.crt.pem -passout pass:fuzz -noiter -nomaciter \
    -out rsa-cheap.pfx
  openssl pkcs12 -export -legacy -inkey rsa.key -in rsa.crt.pem -passout pass:fuzz -out rsa-legacy.pfx
  openssl pkcs12 -export -nokeys -in sm2.crt.pem -passout pass:fuzz -out certs-only.pfx
  cd - >/dev/null
}

seeds_ber() {
  local f
  for f in "$fixtures"/pki/*.der "$work"/*.der; do seed ber "$(basename "$f")" "$f"; done
}

seeds_der_key() {
  seed der_key rsa-pub "$work/rsa.pub.der" 0
  seed der_key rsa-pri "$work/rsa.pri.der" 1
  seed der_key rsa1024-pri "$fixtures/pki/rsa1024.key.der" 1
  seed der_key sm2-sig "$work/sm2.sig.der" 2
}

seeds_cert() {
  local f
  for f in "$fixtures"/pki/*.crt.der "$work"/*.crt.der; do seed cert "$(basename "$f")" "$f"; done
}

seeds_p10() {
  local f
  for f in "$fixtures"/pki/*.req.der "$work"/*.req.der; do seed p10 "$(basename "$f")" "$f"; done
}

seeds_p7() {
  seed p7 data "$work/data.p7.der" 0
  local f
  for f in signed detached certs; do seed p7 "$f" "$work/$f.p7.der" 1; done
  seed p7 env-rsa "$work/env-rsa.der" 2
  seed p7 env-sm2 "$work/env-sm2.der" 2
}

seeds_gm_pkcs7() {
  local f
  for f in data signed detached certs enveloped; do seed gm_pkcs7 "$f" "$work/$f.p7.der" 0; done
  seed gm_pkcs7 sm2-ciphertext "$work/sm2.enc.der" 2
  "$maker" gm "$out/gm_pkcs7" "$work/sm2.crt.pem" "$work"/{data,signed,certs,enveloped}.p7.der
}

seeds_text() {
  openssl rand -base64 -out "$work/b64" 90
  tr -d '\n' < "$work/b64" > "$work/b64.one"
  seed text base64 "$work/b64.one" 0
  printf 'QQ==' > "$work/b64.pad"; seed text base64-pad "$work/b64.pad" 0
  openssl rand -hex 40 | tr -d '\n' > "$work/hex"; seed text hex "$work/hex" 1
  printf 'Zhong Wen \xd6\xd0\xce\xc4 GBK' > "$work/ansi"; seed text ansi "$work/ansi" 2
  printf 'W\x00i\x00d\x00e\x00-\x00\x2d\x4e\x87\x65' > "$work/wide"; seed text wide "$work/wide" 3
}

seeds_read_request() { mkdir -p "$out/read_request"; "$maker" request "$out/read_request"; }
seeds_validate_request() { mkdir -p "$out/validate_request"; "$maker" body "$out/validate_request"; }
seeds_request_codec() { mkdir -p "$out/request_codec"; "$maker" codec "$out/request_codec"; }

seeds_token_state() {
  seed token_state state-v1.json "$fixtures/softtoken/state-v1.json"
  local state=$work/state.json
  "$softtoken" --state "$state" create --device ZRFUZZDEVICE001 --auth-key 1234567812345678 \
    --app FuzzApp --admin-pin 88888888 --user-pin 123456 --pin-cost 16,1,1 \
    --container sm2 --key sm2 --enc-key --certs --container rsa --key rsa1024 >/dev/null
  "$softtoken" --state "$state" create --device ZRFUZZDEVICE002 --auth-key 1234567812345678 \
    --absent >/dev/null
  seed token_state state.json "$state"
}

seeds_sm2() { mkdir -p "$out/sm2"; "$maker" sm2 "$out/sm2"; }

seeds_tlv() {
  mkdir -p "$out/tlv"
  "$maker" tlv "$out/tlv"
  local f
  for f in "$work"/{sm2.crt,rsa.req,signed.p7}.der; do seed tlv "$(basename "$f")" "$f"; done
}

seeds_pkcs12() {
  local f s
  for f in ee rsa rsa-cheap rsa-legacy certs-only; do
    for s in 0 1 2; do seed pkcs12 "$f-$s" "$work/$f.pfx" "$s"; done
  done
}

seeds_registry() {
  mkdir -p "$out/registry"
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Fuzz]\r\n"Name"="value"\r\n"Count"=dword:00000010\r\n"Bin"=hex:01,02,03\r\n"Multi"=hex(7):41,00,00,00,00,00\r\n"Gone"=-\r\n\r\n[-HKEY_CURRENT_USER\\Software\\Old]\r\n' > "$out/registry/utf8.reg"
  iconv -f UTF-8 -t UTF-16 "$out/registry/utf8.reg" > "$out/registry/utf16.reg"
  printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Fuzz]\r\n"Long"="a\\\r\n  b"\r\n' > "$out/registry/regedit4.reg"
}

seeds_setup_script() {
  mkdir -p "$out/setup_script"
  cat > "$out/setup_script/script.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<Config>
  <CustomInfo><ProductName>Tarvel $(Edition)</ProductName><Edition>Demo</Edition>
    <Welcome><Text Lang="2052">欢迎</Text><Text Lang="1033">Welcome</Text></Welcome></CustomInfo>
  <Install><File Src="$(SetupDir)a.dll" Dst="C:\Program Files\Tarvel\a.dll"/></Install>
  <Uninstall><DeleteFile Src="C:\Program Files\Tarvel\a.dll"/></Uninstall>
</Config>
XML
  iconv -f UTF-8 -t GBK "$out/setup_script/script.xml" | sed 's/utf-8/gb2312/' > "$out/setup_script/script-gbk.xml"
}

seeds_pbes2() {
  # Selector 0: whole PFX files. 1: their authenticated safes (the target
  # writes the MAC anew). 2: the encryptedData ContentInfos inside them.
  local f name
  for f in "$fixtures"/p12soft/*.pfx; do
    name=$(basename "$f" .pfx)
    seed pbes2 "$name.pfx" "$f" 0
    python3 - "$f" "$work/$name" <<'PY'
import sys

def element(b, i):
    # (content start, content end) of the element at i
    i += 1
    n = b[i]
    i += 1
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(b[i:i + count], "big")
        i += count
    return i, i + n

pfx = open(sys.argv[1], "rb").read()
start, _ = element(pfx, 0)          # PFX
_, after = element(pfx, start)      # version
info, _ = element(pfx, after)       # authSafe ContentInfo
_, after = element(pfx, info)       # its OID
explicit, _ = element(pfx, after)   # [0]
octets, end = element(pfx, explicit)
safe = pfx[octets:end]
open(sys.argv[2] + ".safe", "wb").write(safe)
pos, stop = element(safe, 0)
count = 0
while pos < stop:
    body, next_pos = element(safe, pos)
    oid_start, oid_end = element(safe, body)
    if safe[oid_start:oid_end] == bytes.fromhex("2a864886f70d010706"):
        open("%s.enc%d" % (sys.argv[2], count), "wb").write(safe[pos:next_pos])
        count += 1
    pos = next_pos
PY
    seed pbes2 "$name.safe" "$work/$name.safe" 1
    for e in "$work/$name".enc*; do
      [ -f "$e" ] && seed pbes2 "$(basename "$e")" "$e" 2
    done
  done
}

seeds_sm9() {
  # Shapes only (C1 || C3 || C2 for selectors 0 and 1, h || S || message for
  # 2); the fuzzer finds its way from there.
  local s
  mkdir -p "$out/sm9"
  for s in 0 1 2; do
    { printf "\\x0$s"; head -c 160 /dev/zero; } > "$out/sm9/zero-$s"
  done
}

seeds_payload() {
  # Containers written by the independent writer the engine's tests use.
  mkdir -p "$out/payload" "$work/payload/Sub/Deeper" "$work/payload/Empty"
  printf 'setup script' > "$work/payload/SetupScript.xml"
  printf 'a file' > "$work/payload/Sub/a.txt"
  head -c 3000 /dev/urandom > "$work/payload/Sub/Deeper/b.bin"
  python3 "$root/tests/Modules/ZrSetupAPI/engine/payload_oracle.py" write "$work/payload" \
    "$out/payload/tree.bin"
  python3 "$root/tests/Modules/ZrSetupAPI/engine/payload_oracle.py" write "$work/payload/Sub" \
    "$out/payload/sub.bin"
}

seeds_cert_text() {
  # 0: Base64 of PKCS#7 certificate bags, as ImportCert's Scert and Dcert.
  # 1: certificates as DER, Base64 of DER and PEM. 2: Base64 texts.
  local c
  for c in sm2 rsa; do
    openssl crl2pkcs7 -nocrl -certfile "$work/$c.crt.pem" -outform DER |
      base64 -w0 > "$work/$c.p7.b64"
    seed cert_text "$c-p7" "$work/$c.p7.b64" 0
    seed cert_text "$c-der" "$work/$c.crt.der" 1
    base64 -w0 "$work/$c.crt.der" > "$work/$c.crt.b64"
    seed cert_text "$c-b64" "$work/$c.crt.b64" 1
    seed cert_text "$c-pem" "$work/$c.crt.pem" 1
  done
  openssl rand -base64 -out "$work/cert-text.b64" 90
  seed cert_text base64-lines "$work/cert-text.b64" 2
}

seeds_settings() {
  mkdir -p "$out/settings"
  cat > "$out/settings/run.conf" <<'CONF'
# TarvelCertSrv settings (key = value).
AllowedOrigins = https://app.example https://bank.example
DevelopmentOrigins = http://localhost:8000
DispatchTimeLimitMs = 122000
DeviceWaitLimitMs = 10000
DeviceAuthKey = q8Z3v+1Rk0aY/2bw
AdminPin = 4f1c0e9a7b3d2c8e6f5a4b3c2d1e0f9a
CONF
  printf 'DeviceAuthKey=1234567812345678
AdminPin = 1
AllowedOrigins = http://127.0.0.1:9 null
'     > "$out/settings/crlf.conf"
}

seeds_file_version() {
  # Version resources written field by field: a fixed block, a string
  # table, a translation; then one inside other bytes, one without the
  # fixed block.
  mkdir -p "$out/file_version"
  python3 - "$out/file_version" <<'PY'
import struct, sys

def node(key, vtype, value, value_len, children):
    body = struct.pack("<HHH", 0, value_len, vtype) + (key + "\0").encode("utf-16-le")
    body += b"\0" * (-len(body) % 4) + value
    for child in children:
        body += b"\0" * (-len(body) % 4) + child
    return struct.pack("<H", len(body)) + body[2:]

fixed = struct.pack("<IIII", 0xFEEF04BD, 0x10000, 0x0001000A, 0x0003FFFF).ljust(52, b"\0")
text = "1.10.3.65535\0".encode("utf-16-le")
string = node("FileVersion", 1, text, len(text) // 2, [])
table = node("040904b0", 1, b"", 0, [string])
var = node("Translation", 0, struct.pack("<HH", 0x0409, 1200), 4, [])
root = node("VS_VERSION_INFO", 0, fixed, 52,
            [node("StringFileInfo", 1, b"", 0, [table]), node("VarFileInfo", 1, b"", 0, [var])])
out = sys.argv[1]
open(out + "/resource.bin", "wb").write(root)
open(out + "/module.dll", "wb").write(b"MZ" + b"\x90" * 75 + root + b"\0" * 9)
open(out + "/nofixed.dll", "wb").write(node("VS_VERSION_INFO", 0, b"", 0, []))
PY
}

seeds_icon() {
  local f
  for f in "$fixtures"/logo/*.ico; do seed icon "$(basename "$f")" "$f"; done
}

seeds_logo_bmp() {
  local f
  for f in "$fixtures"/logo/*.bmp; do seed logo_bmp "$(basename "$f")" "$f"; done
  # Run-length encoded bitmaps (FLTK's reader reads them too): runs, a
  # literal piece, end of line, end of picture and a delta.
  python3 - "$out/logo_bmp" <<'PY'
import struct
import sys


def bitmap(w, h, bits, compression, codes):
    colours = 1 << bits
    head = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, len(codes), 0, 0, 0, 0)
    palette = b"".join(bytes((i * 16 % 256, i * 7 % 256, 255 - i % 256, 0)) for i in range(colours))
    at = 14 + len(head) + len(palette)
    return b"BM" + struct.pack("<IHHI", at + len(codes), 0, 0, at) + head + palette + codes


seeds = {
    "rle8.bmp": bitmap(6, 3, 8, 1, b"\x03\x01\x00\x03\x02\x03\x04\x00\x00\x00"
                       b"\x06\x05\x00\x00\x00\x02\x02\x01\x00\x01"),
    "rle4.bmp": bitmap(7, 2, 4, 2, b"\x04\x12\x00\x03\x34\x50\x00\x00"
                       b"\x07\x67\x00\x00\x00\x01"),
    "rle8-delta.bmp": bitmap(16, 16, 8, 1, b"\x00\x02\x00\x00"),
}
for name, data in seeds.items():
    open(sys.argv[1] + "/" + name, "wb").write(data)
PY
}

seeds_logo_png() {
  local f
  for f in "$fixtures"/logo/*.png; do seed logo_png "$(basename "$f")" "$f"; done
}

seeds_ca_store() {
  mkdir -p "$out/ca_store"
  "$build/bin/zr-make-ca-store" "$out/ca_store/store.der" >/dev/null
}

# The differential targets (selector first, as each target's header says).
seeds_diff_der() {
  local d=$out/diff_der
  mkdir -p "$d"
  seed diff_der rsa-pub "$work/rsa.pub.der" 0
  seed diff_der rsa2048-pub "$fixtures/pki/rsa2048.pub.der" 0
  openssl pkey -in "$work/sm2.key" -pubout -outform DER -out "$work/sm2.spki.der"
  tail -c 65 "$work/sm2.spki.der" > "$work/sm2.point"
  seed diff_der sm2-point "$work/sm2.point" 0
  seed diff_der rsa-pri "$work/rsa.pri.der" 1
  openssl asn1parse -genstr "INTEGER:0x00$(openssl rand -hex 32)" -out "$work/sm2.d.der" >/dev/null
  seed diff_der sm2-d "$work/sm2.d.der" 1
  seed diff_der sm2-sig "$work/sm2.sig.der" 2
  seed diff_der sm2-spki "$work/sm2.spki.der" 3
  openssl pkey -in "$work/rsa.key" -pubout -outform DER -out "$work/rsa.spki.der"
  seed diff_der rsa-spki "$work/rsa.spki.der" 3
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 2>/dev/null |
    openssl pkey -pubout -outform DER -out "$work/p256.spki.der"
  seed diff_der p256-spki "$work/p256.spki.der" 3
  local t i=0
  for t in '\x17\x0d250101120000Z' '\x17\x0b2501011200Z' '\x17\x11250101000000+0800' \
           '\x18\x0f20500101000000Z' '\x18\x1320260101000000+0800' '\x18\x1120250101120000.5Z' \
           '\x18\x1319000101000000+0100'; do
    printf "\\x04$t" > "$d/time-$((i++))"
  done
}

seeds_diff_x509() {
  local f
  for f in sm2-leaf sm2-ca p256-leaf; do seed diff_x509 "$f" "$fixtures/pki/$f.crt.der" 0; done
  for f in rsa-leaf rsa-ca; do seed diff_x509 "$f" "$fixtures/pki/$f.crt.der" 1; done
  # Every certificate read without verification, version 1 and
  # GeneralizedTime ones too.
  for f in "$fixtures"/pki/*.crt.der; do
    seed diff_x509 "unverified-$(basename "$f" .crt.der)" "$f" 3
  done
  for f in "$fixtures"/pki/*.req.der "$work"/*.req.der; do
    seed diff_x509 "$(basename "$f")" "$f" 2
  done
  # Each one also altered outside its signed octets, where the readers
  # have to say no: a longer outer length, unused bits in the signature, an
  # element behind the signature value, another outer algorithm; and a
  # certificate read without verification with its first extension twice,
  # which OpenSSL reads and we refuse.
  python3 - "$out/diff_x509" <<'PY'
import os, sys

def header(b, i):
    n = b[i + 1]
    if n < 0x80:
        return i + 2, n
    k = n & 0x7F
    return i + 2 + k, int.from_bytes(b[i + 2:i + 2 + k], "big")

def tlv(tag, c):
    n = len(c)
    if n < 0x80:
        return bytes([tag, n]) + c
    k = (n.bit_length() + 7) // 8
    return bytes([tag, 0x80 | k]) + n.to_bytes(k, "big") + c

def parts(b):
    start, n = header(b, 0)
    out, i = [], start
    while i < start + n:
        s, m = header(b, i)
        out.append(b[i:s + m])
        i = s + m
    return out

d = sys.argv[1]
for name in sorted(os.listdir(d)):
    raw = open(os.path.join(d, name), "rb").read()
    sel, der = raw[:1], raw[1:]
    tbs, alg, bits = parts(der)
    s, n = header(bits, 0)
    content = bits[s:s + n]
    variants = {
        "longer": der[:1] + bytes([der[1] + 1, 0]) + der[2:],
        "unused-bits": tlv(0x30, tbs + alg + tlv(0x03, b"\x01" + content[1:])),
        "sig-and-null": tlv(0x30, tbs + alg + tlv(0x03, content + b"\x05\x00")),
        "other-alg": tlv(0x30, tbs + bytes.fromhex("300B06092A864886F70D01010B") + bits),
    }
    fields = parts(tbs)
    if sel == b"\x03" and fields[-1][0] == 0xA3:
        exts = parts(parts(fields[-1])[0])
        twice = tlv(0xA3, tlv(0x30, b"".join(exts + exts[:1])))
        variants["extension-twice"] = tlv(0x30, tlv(0x30, b"".join(fields[:-1]) + twice) + alg + bits)
    for v, b in variants.items():
        open(os.path.join(d, name + "-" + v), "wb").write(sel + b)
PY
}

seeds_diff_sm2() { mkdir -p "$out/diff_sm2"; "$maker" diff_sm2 "$out/diff_sm2"; }

seeds_diff_symm() {
  # Every digest, HMAC and cipher choice once: [plan length][plan], a key
  # and an IV where they apply, then data.
  local d=$out/diff_symm s
  mkdir -p "$d"
  for s in $(seq 0 3 15) $(seq 1 3 16) $(seq 2 3 167); do
    { printf "\\x$(printf %02x "$s")"
      case $((s % 3)) in
        1) printf '\x14'; openssl rand 20 ;;
        2) openssl rand 48 ;;
      esac
      printf '\x02\x05\x47'; openssl rand 100; } > "$d/choice-$s"
  done
}

make_material
for f in $(declare -F | awk '$3 ~ /^seeds_/ {print $3}'); do "$f"; done
echo "make-seeds: $(find "$out" -type f | wc -l) seeds in $out"
