#!/bin/sh
# Signs configuration documents for the maker's publishing pipeline.
#
#   sign-config.sh --new-key KEY.pem      a new Ed25519 private key (mode 0600)
#   sign-config.sh --public-key KEY.pem   the public key, base64, for the build:
#                                         -DKAVREL_CONFIG_PUBLIC_KEY=<that text>
#   sign-config.sh KEY.pem DOCUMENT       writes DOCUMENT.sig, the base64 detached
#                                         signature; publish it beside the document
#
# The document must be published byte for byte as it was signed.
set -eu
usage() { sed -n '2,10p' "$0" >&2; exit 2; }
[ $# -eq 2 ] || usage
case "$1" in
--new-key)
    umask 077
    openssl genpkey -algorithm ed25519 -out "$2"
    ;;
--public-key)
    # The DER form ends with the 32 raw key bytes.
    openssl pkey -in "$2" -pubout -outform DER | tail -c 32 | base64 -w0
    echo
    ;;
-*)
    usage
    ;;
*)
    tmp="$2.sig.tmp"
    openssl pkeyutl -sign -rawin -inkey "$1" -in "$2" | base64 -w0 > "$tmp"
    echo >> "$tmp"
    mv "$tmp" "$2.sig"
    ;;
esac
