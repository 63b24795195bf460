#!/bin/sh
# As root the sshd fixture makes its test accounts; when it cannot, a test that
# needs them fails with the reason instead of passing as skipped. Here every
# password change is refused by a chpasswd that always fails.
test_program=${1:?the test_ssh program}
[ "$(id -u)" = 0 ] || { echo "only root makes the test accounts"; exit 77; }
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
printf '#!/bin/sh\nexit 1\n' >"$fake/chpasswd"
chmod +x "$fake/chpasswd"
output=$(PATH="$fake:$PATH" "$test_program" --gtest_filter=SshLoginTest.PasswordLogin 2>&1)
status=$?
echo "$output"
if [ "$status" = 0 ]; then
  echo "the test passed although its accounts could not be made"
  exit 1
fi
echo "$output" | grep -q "the test accounts could not be created: prellixpw: command failed: chpasswd" || {
  echo "the failure does not give the reason"
  exit 1
}
