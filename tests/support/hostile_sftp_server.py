#!/usr/bin/python3
"""An SFTP version 3 server on standard input and output that misbehaves on purpose.

Run by the sshd fixture as its sftp subsystem, so that transport and login stay
real. It serves this machine's files correctly enough for a client to start,
resolve paths, stat, list folders and read files, except where its mode says
otherwise:

  normal       no misbehaviour
  unsolicited  answers every READ and READDIR with an endless stream of
               replies to request ids that were never sent
  endless      a folder listing never ends: READDIR invents entries for ever
  trickle      the reply to a READ or a WRITE goes out one byte per second
  freeze       at the first OPENDIR, READ or STAT the whole connection stops
               answering: the sshd process carrying it is stopped, while the
               kernel keeps the TCP connection open
  noinit       never answers INIT

--log FILE appends one line per request ("READ", "OPENDIR" ...) so that tests
can wait for the server to reach a state instead of waiting for a time.
New modes belong in the table of MODES and in one branch of serve().
"""

import argparse
import os
import signal
import stat
import struct
import sys
import time

INIT, VERSION = 1, 2
OPEN, CLOSE, READ, WRITE, LSTAT, FSTAT, SETSTAT, FSETSTAT = 3, 4, 5, 6, 7, 8, 9, 10
OPENDIR, READDIR, REMOVE, MKDIR, RMDIR, REALPATH, STAT, RENAME = 11, 12, 13, 14, 15, 16, 17, 18
READLINK, SYMLINK, EXTENDED = 19, 20, 200
STATUS, HANDLE, DATA, NAME, ATTRS = 101, 102, 103, 104, 105
OK, EOF, NO_SUCH_FILE, PERMISSION_DENIED, FAILURE, UNSUPPORTED = 0, 1, 2, 3, 4, 8

NAMES = {OPEN: "OPEN", CLOSE: "CLOSE", READ: "READ", WRITE: "WRITE", LSTAT: "LSTAT", FSTAT: "FSTAT",
         SETSTAT: "SETSTAT", FSETSTAT: "FSETSTAT", OPENDIR: "OPENDIR", READDIR: "READDIR",
         REMOVE: "REMOVE", MKDIR: "MKDIR", RMDIR: "RMDIR", REALPATH: "REALPATH", STAT: "STAT",
         RENAME: "RENAME", READLINK: "READLINK", SYMLINK: "SYMLINK", EXTENDED: "EXTENDED"}
MODES = ("normal", "unsolicited", "endless", "trickle", "freeze", "noinit")


class Packet:
    def __init__(self, body):
        self.body = body
        self.at = 0

    def u32(self):
        value = struct.unpack_from(">I", self.body, self.at)[0]
        self.at += 4
        return value

    def u64(self):
        value = struct.unpack_from(">Q", self.body, self.at)[0]
        self.at += 8
        return value

    def string(self):
        length = self.u32()
        value = self.body[self.at:self.at + length]
        self.at += length
        return value


def u32(value):
    return struct.pack(">I", value & 0xFFFFFFFF)


def string(value):
    return u32(len(value)) + value


def attrs(info):
    if info is None:
        return u32(0)
    return (u32(0x1 | 0x2 | 0x4 | 0x8) + struct.pack(">Q", info.st_size) + u32(info.st_uid) +
            u32(info.st_gid) + u32(info.st_mode) + u32(int(info.st_atime)) + u32(int(info.st_mtime)))


def read_exactly(length):
    data = b""
    while len(data) < length:
        chunk = os.read(0, length - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def write_all(data):
    while data:
        data = data[os.write(1, data):]


def carrier():
    """The sshd process that carries this connection: the nearest sshd above us."""
    pid = os.getppid()
    while pid > 1:
        with open("/proc/%d/stat" % pid) as info:
            fields = info.read()
        name = fields[fields.index("(") + 1:fields.rindex(")")]
        if name.startswith("sshd"):
            return pid
        pid = int(fields[fields.rindex(")") + 2:].split()[1])
    return os.getppid()


class Server:
    def __init__(self, mode, log):
        self.mode = mode
        self.log = log
        self.handles = {}
        self.next_handle = 0
        self.invented = 0

    def note(self, text):
        if self.log:
            with open(self.log, "a") as out:
                out.write(text + "\n")

    def send(self, kind, payload):
        write_all(u32(len(payload) + 1) + bytes([kind]) + payload)

    def status(self, rid, code, message=b""):
        self.send(STATUS, u32(rid) + u32(code) + string(message) + string(b""))

    def trickle(self, kind, payload):
        for byte in u32(len(payload) + 1) + bytes([kind]) + payload:
            write_all(bytes([byte]))
            time.sleep(1)

    def failure(self, rid, error):
        codes = {2: NO_SUCH_FILE, 13: PERMISSION_DENIED, 1: PERMISSION_DENIED}
        self.status(rid, codes.get(error.errno, FAILURE), os.strerror(error.errno).encode())

    def new_handle(self, value):
        self.next_handle += 1
        handle = b"h%d" % self.next_handle
        self.handles[handle] = value
        return handle

    def flood(self, rid):
        # Replies to ids nobody asked about, until the client hangs up.
        junk = b"x" * 32768
        fake = rid ^ 0x80000000
        while True:
            fake = (fake + 1) & 0xFFFFFFFF
            if fake == rid:
                continue
            self.send(DATA, u32(fake) + string(junk))

    def freeze(self):
        self.note("FROZEN")
        os.kill(carrier(), signal.SIGSTOP)
        while True:
            time.sleep(3600)

    def serve(self):
        while True:
            length = struct.unpack(">I", read_exactly(4))[0]
            body = read_exactly(length)
            kind = body[0]
            if kind == INIT:
                self.note("INIT")
                if self.mode == "noinit":
                    # Never answered: wait until the client gives up.
                    while os.read(0, 65536):
                        pass
                    return
                self.send(VERSION, u32(3))
                continue
            packet = Packet(body[1:])
            rid = packet.u32()
            self.note(NAMES.get(kind, "TYPE%d" % kind))
            try:
                self.handle(kind, rid, packet)
            except OSError as error:
                self.failure(rid, error)

    def handle(self, kind, rid, packet):
        if kind in (STAT, LSTAT):
            if self.mode == "freeze":
                self.freeze()
            path = packet.string()
            info = os.stat(path) if kind == STAT else os.lstat(path)
            self.send(ATTRS, u32(rid) + attrs(info))
        elif kind == REALPATH:
            path = os.path.realpath(packet.string() or b".")
            self.send(NAME, u32(rid) + u32(1) + string(path) + string(path) + attrs(None))
        elif kind == OPENDIR:
            if self.mode == "freeze":
                self.freeze()
            path = packet.string()
            names = os.listdir(path) if self.mode != "endless" else []
            self.send(HANDLE, u32(rid) + string(self.new_handle(["dir", path, [b".", b".."] + names])))
        elif kind == READDIR:
            handle = self.handles.get(packet.string())
            if self.mode == "unsolicited":
                self.flood(rid)
            if handle is None:
                return self.status(rid, FAILURE, b"bad handle")
            if self.mode == "endless":
                return self.invent(rid)
            _, path, names = handle
            if not names:
                return self.status(rid, EOF, b"end")
            batch, handle[2] = names[:100], names[100:]
            reply = u32(rid) + u32(len(batch))
            for name in batch:
                try:
                    info = os.lstat(os.path.join(path, name))
                except OSError:
                    info = None
                reply += string(name) + string(name) + attrs(info)
            self.send(NAME, reply)
        elif kind == OPEN:
            path = packet.string()
            flags = packet.u32()
            mode = os.O_RDWR if flags & 3 == 3 else os.O_WRONLY if flags & 2 else os.O_RDONLY
            if flags & 0x08:
                mode |= os.O_CREAT
            if flags & 0x10:
                mode |= os.O_TRUNC
            fd = os.open(path, mode, 0o644)
            self.send(HANDLE, u32(rid) + string(self.new_handle(["file", fd])))
        elif kind == READ:
            handle = self.handles.get(packet.string())
            offset, length = packet.u64(), packet.u32()
            if self.mode == "unsolicited":
                self.flood(rid)
            if self.mode == "freeze":
                self.freeze()
            if handle is None or handle[0] != "file":
                return self.status(rid, FAILURE, b"bad handle")
            data = os.pread(handle[1], min(length, 65536), offset)
            if not data:
                return self.status(rid, EOF, b"end")
            (self.trickle if self.mode == "trickle" else self.send)(DATA, u32(rid) + string(data))
        elif kind == WRITE:
            handle = self.handles.get(packet.string())
            offset, data = packet.u64(), packet.string()
            os.pwrite(handle[1], data, offset)
            if self.mode == "trickle":
                return self.trickle(STATUS, u32(rid) + u32(OK) + string(b"") + string(b""))
            self.status(rid, OK)
        elif kind == FSTAT:
            handle = self.handles.get(packet.string())
            self.send(ATTRS, u32(rid) + attrs(os.fstat(handle[1])))
        elif kind == CLOSE:
            handle = self.handles.pop(packet.string(), None)
            if handle and handle[0] == "file":
                os.close(handle[1])
            self.status(rid, OK)
        elif kind == MKDIR:
            os.mkdir(packet.string())
            self.status(rid, OK)
        elif kind == RMDIR:
            os.rmdir(packet.string())
            self.status(rid, OK)
        elif kind == REMOVE:
            os.unlink(packet.string())
            self.status(rid, OK)
        elif kind == RENAME:
            old, new = packet.string(), packet.string()
            if os.path.lexists(new):
                return self.status(rid, FAILURE, b"target exists")
            os.rename(old, new)
            self.status(rid, OK)
        else:
            self.status(rid, UNSUPPORTED, b"unsupported")

    def invent(self, rid):
        reply = u32(rid) + u32(100)
        for _ in range(100):
            self.invented += 1
            name = b"invented-%09d" % self.invented
            reply += string(name) + string(name) + u32(0x4) + u32(stat.S_IFREG | 0o644)
        self.send(NAME, reply)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=MODES, default="normal")
    parser.add_argument("--log")
    arguments = parser.parse_args()
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        Server(arguments.mode, arguments.log).serve()
    except (BrokenPipeError, ConnectionResetError):
        pass


if __name__ == "__main__":
    main()
