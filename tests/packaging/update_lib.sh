# Sourced by the updater's end-to-end runs, after tests/smoke/lib.sh: a test authority, and the
# stand-in update server it certifies.

# A test authority and a certificate for 127.0.0.1 signed by it, in `dir` (ca.pem, server.pem,
# server.key).
make_test_authority() {  # dir
  (
    cd "$1"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem \
      -days 2 -subj /CN=quorvalen-test-ca
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
      -subj /CN=127.0.0.1
    printf 'subjectAltName=IP:127.0.0.1\n' >san.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
      -extfile san.ext
  ) >/dev/null 2>&1
}

# Starts the update server (certified by make_test_authority in `dir`) offering `program` as
# `version`; `mode` "stall" holds the program back after its first bytes. Sets server_pid, and
# exports the test build's QV_TEST_UPDATE_ENDPOINT, QV_TEST_UPDATE_KEY and QV_TEST_UPDATE_CA.
start_update_server() {  # server executable, dir, program, version, [mode]
  local dir=$2 port
  "$1" "$dir/server.pem" "$dir/server.key" "$3" "$4" ${5:+"$5"} >"$dir/server.out" 2>"$dir/server.log" &
  server_pid=$!
  if ! wait_for 30 grep -q '^key ' "$dir/server.out"; then echo "FAIL: the update server did not start"; return 1; fi
  port=$(sed -n 's/^port //p' "$dir/server.out")
  export QV_TEST_UPDATE_ENDPOINT="https://127.0.0.1:$port/updates/{{target}}/{{arch}}/{{current_version}}"
  QV_TEST_UPDATE_KEY=$(sed -n 's/^key //p' "$dir/server.out")
  export QV_TEST_UPDATE_KEY
  export QV_TEST_UPDATE_CA="$dir/ca.pem"
}
