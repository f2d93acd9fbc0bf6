# SPDX-License-Identifier: MIT
"""A read-only FUSE folder that mirrors the regular files of a source folder
and serves some of them slowly, or not at all until released.

    /usr/bin/python3 slowfs.py SOURCE MOUNTPOINT
        [--slow NAME BYTES SECONDS]...   at most BYTES per read, each after SECONDS
        [--hang NAME FROM]...            reads from byte FROM on wait for the release
        [--size NAME BYTES]...           reported as BYTES long until a read goes past them
        [--tell-reads NAME]...           each read of it told as it comes

Lines on standard input steer it:
    release       hung reads, a hung listing and a frozen folder go on, for good
    freeze        from now on every call waits for the next release, as a
                  share that went away does
    hang-listing  from now on listing the folder waits for the next release
The end of standard input (the parent is gone) releases everything too,
unmounts and ends this process, so that a crashed test leaves no mount
behind. Each open of a file is told on standard output as "open NAME", and
each read of a file given to --tell-reads, before it is answered, as
"read NAME OFFSET" (only where asked: the lines wait in the pipe until the
parent reads them).
"""

import argparse
import errno
import os
import signal
import stat
import subprocess
import sys
import threading
import time

try:
    from fusepy import FUSE, FuseOSError, Operations
except (ImportError, OSError) as error:
    sys.exit("slowfs needs python3-fusepy and libfuse2: %s" % error)


class SlowFs(Operations):
    use_ns = True

    def __init__(self, source, slow, hang, sized=None, told=()):
        self.source = source
        self.told = set(told)
        self.telling = threading.Lock()  # one line at a time from the threads
        self.slow = slow
        self.hang = hang
        self.released = threading.Event()
        self.thawed = threading.Event()
        self.thawed.set()
        self.listing = threading.Event()
        self.listing.set()
        # 0 for a file whose size the system does not tell, fewer bytes than
        # it holds for one that grows while read, more for one that shrinks.
        self.sized = sized or {}
        self.grown = set()

    def _source(self, path):
        name = path.lstrip('/')
        if '/' in name:
            raise FuseOSError(errno.ENOENT)
        return os.path.join(self.source, name)

    def __call__(self, op, *args):
        self.thawed.wait()
        return super().__call__(op, *args)

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self._source(path))
        except OSError as error:
            raise FuseOSError(error.errno)
        if path != '/' and not stat.S_ISREG(st.st_mode):
            raise FuseOSError(errno.ENOENT)
        attrs = {key: getattr(st, key) for key in
                 ('st_mode', 'st_nlink', 'st_uid', 'st_gid', 'st_size')}
        attrs['st_mode'] &= ~0o222
        name = path.lstrip('/')
        if name in self.sized and name not in self.grown:
            attrs['st_size'] = self.sized[name]
        for key in ('st_atime', 'st_mtime', 'st_ctime'):
            attrs[key] = getattr(st, key + '_ns')
        return attrs

    def readdir(self, path, fh):
        self.listing.wait()
        names = sorted(entry.name for entry in os.scandir(self.source)
                       if entry.is_file(follow_symlinks=False))
        return ['.', '..'] + names

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        self.getattr(path)
        self._tell('open %s' % path.lstrip('/'))
        return 0

    def _tell(self, line):
        with self.telling:
            print(line, flush=True)

    def read(self, path, size, offset, fh):
        name = path.lstrip('/')
        if name in self.told:
            self._tell('read %s %d' % (name, offset))
        if name in self.hang and offset + size > self.hang[name]:
            if offset < self.hang[name]:
                size = self.hang[name] - offset
            else:
                self.released.wait()
        if name in self.slow:
            most, delay = self.slow[name]
            size = min(size, most)
            time.sleep(delay)
        with open(self._source(path), 'rb') as file:
            file.seek(offset)
            data = file.read(size)
        if name in self.sized and offset + len(data) > self.sized[name]:
            self.grown.add(name)
        return data


def watch_parent(fs, mountpoint):
    for line in sys.stdin.buffer:
        command = line.strip()
        if command == b'freeze':
            fs.thawed.clear()
        elif command == b'hang-listing':
            fs.listing.clear()
        else:
            fs.released.set()
            fs.thawed.set()
            fs.listing.set()
    fs.released.set()
    fs.thawed.set()
    fs.listing.set()
    subprocess.run(['fusermount', '-u', '-z', mountpoint],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # libfuse's own handler ends its loop.
    os.kill(os.getpid(), signal.SIGTERM)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('source')
    parser.add_argument('mountpoint')
    parser.add_argument('--slow', nargs=3, action='append', default=[],
                        metavar=('NAME', 'BYTES', 'SECONDS'))
    parser.add_argument('--hang', nargs=2, action='append', default=[],
                        metavar=('NAME', 'FROM'))
    parser.add_argument('--size', nargs=2, action='append', default=[],
                        metavar=('NAME', 'BYTES'))
    parser.add_argument('--tell-reads', action='append', default=[], metavar='NAME')
    args = parser.parse_args()
    slow = {name: (max(1, int(most)), float(delay)) for name, most, delay in args.slow}
    hang = {name: int(start) for name, start in args.hang}
    sized = {name: int(size) for name, size in args.size}
    fs = SlowFs(os.path.abspath(args.source), slow, hang, sized, args.tell_reads)
    threading.Thread(target=watch_parent, args=(fs, args.mountpoint), daemon=True).start()
    # direct_io: every read reaches this process, none is answered from the
    # page cache, and a short read stays short instead of ending the file.
    FUSE(fs, args.mountpoint, foreground=True, ro=True, direct_io=True, fsname='slowfs')


if __name__ == '__main__':
    main()
