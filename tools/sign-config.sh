#!/bin/sh
# Signs configuration documents for the maker's publishing pipeline.
#
#   sign-config.sh --new-key KEY.pem      a new Ed25519 private key (mode 0600)
#   sign-config.sh --public-key KEY.pem   the public key, base64, for the build:
#                                         -DKAVREL_CONFIG_PUBLIC_KEY=<that text>
#   sign-config.sh [--serial N] [--valid-days N | --expires DATE] KEY.pem DOCUMENT
#       sets the document's top-level "serial" (default: the current Unix time,
#       so every publication raises it) and "expires" (default: today + 180
#       days, a UTC date; --expires takes an ISO 8601 date or date-time),
#       rewrites DOCUMENT with them and writes DOCUMENT.sig, the base64 detached
#       signature; publish both. Programs refuse a document past its expiry or
#       older than one they accepted before.
#
# The document must be published byte for byte as it was signed.
set -eu
usage() { sed -n '2,15p' "$0" >&2; exit 2; }
[ $# -ge 2 ] || usage
case "$1" in
--new-key)
    [ $# -eq 2 ] || usage
    umask 077
    openssl genpkey -algorithm ed25519 -out "$2"
    exit 0
    ;;
--public-key)
    [ $# -eq 2 ] || usage
    # The DER form ends with the 32 raw key bytes.
    openssl pkey -in "$2" -pubout -outform DER | tail -c 32 | base64 -w0
    echo
    exit 0
    ;;
esac

serial=""
valid_days=180
expires=""
while [ $# -gt 2 ]; do
    [ $# -ge 4 ] || usage
    case "$1" in
    --serial) serial=$2 ;;
    --valid-days) valid_days=$2 ;;
    --expires) expires=$2 ;;
    *) usage ;;
    esac
    shift 2
done
case "$1" in -*) usage ;; esac
key=$1
document=$2
[ -f "$document" ] || { echo "sign-config.sh: no document $document" >&2; exit 1; }

# Written beside the document and signed there; both are renamed into place
# only when signing succeeded.
updated=$(mktemp "$document.XXXXXX")
signature=$(mktemp "$document.sig.XXXXXX")
trap 'rm -f "$updated" "$signature"' EXIT

python3 - "$document" "$updated" "$serial" "$valid_days" "$expires" <<'EOF'
import datetime, json, re, shutil, sys, time

document, updated, serial, valid_days, expires = sys.argv[1:]

def fail(message):
    sys.exit("sign-config.sh: " + message)

# The forms the program reads (Privilege::ExpiryEnd).
ISO = re.compile(r"(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:\.\d{1,9})?)?"
                 r"(?:Z|([+-])(\d{2}):(\d{2}))?)?")
MAX_SERIAL = 2**53 - 1

if serial == "":
    serial = int(time.time())
elif re.fullmatch(r"\d+", serial) and int(serial) <= MAX_SERIAL:
    serial = int(serial)
else:
    fail("--serial wants a whole number from 0 to %d, not %r" % (MAX_SERIAL, serial))

if expires == "":
    if not re.fullmatch(r"\d+", valid_days):
        fail("--valid-days wants a whole number of days, not %r" % valid_days)
    today = datetime.datetime.now(datetime.timezone.utc).date()
    expires = (today + datetime.timedelta(days=int(valid_days))).isoformat()
else:
    match = ISO.fullmatch(expires)
    try:
        if not match:
            raise ValueError
        parts = [int(p) for p in match.groups()[:6] if p is not None]
        datetime.datetime(*parts)
        if match.group(8) is not None and (int(match.group(8)) > 23 or int(match.group(9)) > 59):
            raise ValueError
    except ValueError:
        fail("--expires wants an ISO 8601 date (2027-06-30) or date-time, not %r" % expires)

try:
    with open(document, encoding="utf-8") as f:
        content = json.load(f)
except (OSError, ValueError) as e:
    fail("%s is no JSON document: %s" % (document, e))
if not isinstance(content, dict):
    fail("%s is no JSON object" % document)
content["serial"] = serial
content["expires"] = expires

with open(updated, "w", encoding="utf-8") as out:
    json.dump(content, out, ensure_ascii=False, indent=2)
    out.write("\n")
# The published file keeps the document's own mode, not mktemp's 0600.
shutil.copymode(document, updated)
print("sign-config.sh: serial %d, expires %s" % (serial, expires), file=sys.stderr)
EOF

openssl pkeyutl -sign -rawin -inkey "$key" -in "$updated" | base64 -w0 > "$signature"
echo >> "$signature"
chmod 644 "$signature"
mv "$updated" "$document"
mv "$signature" "$document.sig"
