#!/usr/bin/python3
"""An SFTP server that is not OpenSSH, for tests and benchmarks.

Serves this machine's file system on 127.0.0.1 with asyncssh. Its keys live in
the folder given with --dir: host_ed25519 (made when missing), and the client
key id_ed25519 (OpenSSH format) that every user may log in with; --password
also allows that password. It binds a free port and writes the number on a
line of its own to standard output once it accepts connections. It stops when
standard input closes, so it never outlives whoever started it.

--short-reads N answers every read with at most N bytes, as the protocol allows
and some servers do: only an end-of-file status ends a file.
"""

import argparse
import asyncio
import os
import sys
import warnings

# Debian's cryptography warns about ciphers asyncssh merely lists.
warnings.simplefilter("ignore")
import asyncssh  # noqa: E402


def load_or_make(path):
    if not os.path.exists(path):
        key = asyncssh.generate_private_key("ssh-ed25519")
        key.write_private_key(path, "openssh")
        key.write_public_key(path + ".pub", "openssh")
        os.chmod(path, 0o600)
    return asyncssh.read_private_key(path)


def sftp_server_class(short_reads):
    class ShortReadSftpServer(asyncssh.SFTPServer):
        def read(self, file_obj, offset, size):
            return super().read(file_obj, offset, min(size, short_reads))

    return ShortReadSftpServer if short_reads > 0 else asyncssh.SFTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--short-reads", type=int, default=0)
    parser.add_argument("--password", default="")
    args = parser.parse_args()

    host_key = load_or_make(os.path.join(args.dir, "host_ed25519"))
    client_key = load_or_make(os.path.join(args.dir, "id_ed25519"))
    authorized = asyncssh.import_authorized_keys(client_key.export_public_key("openssh").decode())

    class Server(asyncssh.SSHServer):
        def begin_auth(self, username):
            return True

        def password_auth_supported(self):
            return bool(args.password)

        def validate_password(self, username, password):
            return bool(args.password) and password == args.password

    async def serve():
        server = await asyncssh.create_server(
            Server,
            "127.0.0.1",
            0,
            server_host_keys=[host_key],
            authorized_client_keys=authorized,
            sftp_factory=sftp_server_class(args.short_reads),
            allow_scp=False,
        )
        port = server.sockets[0].getsockname()[1]
        print(port, flush=True)
        loop = asyncio.get_running_loop()
        stopped = loop.create_future()
        loop.add_reader(sys.stdin.fileno(), lambda: stopped.done() or stopped.set_result(None))
        await stopped
        server.close()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
