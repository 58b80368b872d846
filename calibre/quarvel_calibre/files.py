# SPDX-License-Identifier: MIT
"""The files the plugins hand to quarvel-cli and take back from it.

Free of calibre. A book calibre hands over is a stream of any kind; the
plugins copy it into a private temporary directory of their own before
quarvel-cli reads it, and a changed book is put back whole.
"""

import os
import shutil
import stat

from .cli import QuarvelError

COPY_CHUNK = 1 << 20
# The same shape quarvel-cli gives its own temporaries, so that a later run
# of either removes what a killed one left.
TEMPORARY_PATTERN = '.quarvel-%d-%d.tmp'
# Names tried before giving up on a directory full of temporaries.
TEMPORARY_TRIES = 100


def copy_stream_to_file(stream, path):
    """Writes everything `stream` holds, from its start, into a new file
    `path` (which must not exist: a link there is never followed)."""
    if hasattr(stream, 'seek'):
        stream.seek(0)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    with os.fdopen(fd, 'wb') as out:
        shutil.copyfileobj(stream, out, COPY_CHUNK)


def copy_file_to_stream(path, stream):
    """Makes `stream` hold exactly the bytes of `path`, from its start."""
    with open(path, 'rb') as src:
        stream.seek(0)
        shutil.copyfileobj(src, stream, COPY_CHUNK)
    stream.truncate()
    stream.flush()


def _replaceable_file(stream):
    """(directory, name, stat) of the file `stream` is open on, when that
    file may be replaced by name: a regular file with one link, found at the
    stream's name itself and not through a link. None otherwise."""
    name = getattr(stream, 'name', None)
    if not isinstance(name, str) or not name:
        return None
    try:
        opened = os.fstat(stream.fileno())
    except (AttributeError, OSError, ValueError):
        return None
    directory, base = os.path.split(os.path.abspath(name))
    try:
        found = os.lstat(os.path.join(directory, base))
    except OSError:
        return None
    if not stat.S_ISREG(found.st_mode) or found.st_nlink != 1:
        return None
    if (found.st_dev, found.st_ino) != (opened.st_dev, opened.st_ino):
        return None
    return directory, base, found


def _create_temporary(dir_fd):
    for attempt in range(TEMPORARY_TRIES):
        name = TEMPORARY_PATTERN % (os.getpid(), attempt)
        try:
            fd = os.open(name, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                         dir_fd=dir_fd)
            return fd, name
        except FileExistsError:
            continue
    raise QuarvelError('no temporary file could be made beside the book: too many are there already')


def put_book_in_place(stream, path):
    """Makes the book `stream` is open on hold the bytes of `path`.

    When the stream is open on a plain file (one link, not reached through a
    link), the file is replaced whole: the new bytes go into a temporary
    beside it, which then takes its name, so an interruption leaves the old
    book or the new one, never a mix; its permissions are kept; and the
    stream is made to read the new file, as its caller expects of a
    metadata writer. Any other stream (in memory, a file with several
    names) is written over from its start. Raises OSError when the
    directory cannot be written; the old book then stays as it was and no
    temporary is left.
    """
    stream.flush()
    target = _replaceable_file(stream)
    if target is None:
        copy_file_to_stream(path, stream)
        stream.seek(0)
        return
    directory, base, old = target
    dir_fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        fd, temporary = _create_temporary(dir_fd)
        try:
            with open(path, 'rb') as src:
                while True:
                    chunk = src.read(COPY_CHUNK)
                    if not chunk:
                        break
                    view = memoryview(chunk)
                    while view:
                        view = view[os.write(fd, view):]
            os.fchmod(fd, stat.S_IMODE(old.st_mode))
            os.fsync(fd)
            os.replace(temporary, base, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
        except BaseException:
            os.close(fd)
            try:
                os.unlink(temporary, dir_fd=dir_fd)
            except OSError:
                pass
            raise
        try:
            os.fsync(dir_fd)
        except OSError:
            pass
        # The caller reads the book back through the same stream: it now
        # reads the new file. The end first, as a seek within what the
        # stream has buffered would not reach the file.
        os.dup2(fd, stream.fileno(), inheritable=False)
        os.close(fd)
        stream.seek(0, os.SEEK_END)
        stream.seek(0)
    finally:
        os.close(dir_fd)
