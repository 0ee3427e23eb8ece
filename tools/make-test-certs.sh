#!/usr/bin/env bash
# Makes a throw-away test CA with a certificate for localhost, and a second "rogue" CA and
# certificate that nobody trusts. Files land in the given folder.
set -euo pipefail
DIR="$1"
mkdir -p "$DIR"
cd "$DIR"
make_ca() {  # name
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Talvex downloader test CA ($1)" \
    -keyout "$1-ca.key" -out "$1-ca.pem" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
make_server() {  # ca-name out-name
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$2.key" -out "$2.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,DNS:127.0.0.1,IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' > "$2.ext"
  openssl x509 -req -in "$2.csr" -CA "$1-ca.pem" -CAkey "$1-ca.key" -CAcreateserial -days 30 \
    -extfile "$2.ext" -out "$2.pem" 2>/dev/null
  rm -f "$2.csr" "$2.ext"
}
make_ca test
make_ca rogue
make_server test server
make_server rogue rogue-server
openssl x509 -in test-ca.pem -outform der -out ca.der
