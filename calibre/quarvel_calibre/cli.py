# SPDX-License-Identifier: MIT
"""Finds quarvel-cli and runs it for the plugins.

Free of calibre, so that it can be tested on its own. Commands are always
run from a list of arguments, never through a shell, with no standard input
and a time limit.
"""

import json
import os
import stat
import subprocess

PROGRAM = 'quarvel-cli'
# The largest books convert in seconds; a program that hangs must not hold
# a conversion job or a library scan for ever.
TIMEOUT_SECONDS = 300
# What quarvel-cli writes on standard output is one JSON document of a few
# kilobytes per book; anything far beyond that is not its output.
MAX_OUTPUT_BYTES = 16 << 20


NOT_UNDERSTOOD = 'quarvel-cli wrote a report this plugin does not understand; is it an older Quarvel?'


class QuarvelError(Exception):
    """A failure of Quarvel, its message worded for people."""


def _is_program(path):
    try:
        st = os.stat(path)
    except OSError:
        return False
    return stat.S_ISREG(st.st_mode) and os.access(path, os.X_OK)


def find_cli(configured='', search_path=None):
    """Returns the absolute path of the quarvel-cli to run.

    `configured` is the path set in the plugin's settings: the program
    itself or the directory that holds it; when set, it alone is tried, so
    that a wrong setting is reported rather than another program run.
    Otherwise the directories of `search_path` (the PATH when None) are
    searched; relative ones are passed over, as they would name the
    directory a conversion happens to run in. Raises QuarvelError when no
    program is found.
    """
    configured = os.path.expanduser((configured or '').strip())
    if configured:
        if not os.path.isabs(configured):
            raise QuarvelError(
                'The path to quarvel-cli in the Quarvel plugin\'s settings, "%s", is not an absolute path.' % configured)
        candidate = os.path.join(configured, PROGRAM) if os.path.isdir(configured) else configured
        if not _is_program(candidate):
            raise QuarvelError('quarvel-cli was not found at "%s", the path the Quarvel plugin\'s settings give.'
                               % candidate)
        return candidate
    if search_path is None:
        search_path = os.environ.get('PATH', '')
    for directory in search_path.split(os.pathsep):
        if not os.path.isabs(directory):
            continue
        candidate = os.path.join(directory, PROGRAM)
        if _is_program(candidate):
            return candidate
    raise QuarvelError('quarvel-cli was not found on the PATH. Install Quarvel, or give the path to '
                       'quarvel-cli in the settings of the Quarvel plugins.')


def _reason(stderr, names):
    """The last error line quarvel-cli wrote, less its "quarvel-cli: PATH: "
    prefix where PATH is one of `names` (temporary files that mean nothing
    to the user)."""
    lines = [line.strip() for line in stderr.splitlines() if line.strip()]
    if not lines:
        return ''
    line = lines[-1]
    prefix = PROGRAM + ': '
    if line.startswith(prefix):
        line = line[len(prefix):]
        for name in names:
            if line.startswith(name + ': '):
                return line[len(name) + 2:]
    return line


def run_json(program, args, temporary_names=(), timeout=TIMEOUT_SECONDS):
    """Runs `program` with `args` (which must ask for --json) and returns
    its JSON document and the text it wrote on standard error.

    Raises QuarvelError with Quarvel's own reason when the command fails: the
    error of the first failed book in the document, else its last error
    line (less the names in `temporary_names`), else its exit status.
    Changes nothing itself; the command writes what it is asked to.
    """
    try:
        done = subprocess.run([program] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout, check=False)
    except subprocess.TimeoutExpired:
        raise QuarvelError('quarvel-cli did not finish within %d seconds.' % timeout) from None
    except OSError as e:
        raise QuarvelError('quarvel-cli could not be started: %s' % e.strerror) from None
    stderr = done.stderr.decode('utf-8', 'replace')
    document = None
    if len(done.stdout) <= MAX_OUTPUT_BYTES:
        try:
            document = json.loads(done.stdout.decode('utf-8'))
        except ValueError:
            document = None
    if done.returncode == 0:
        if not isinstance(document, dict):
            raise QuarvelError(NOT_UNDERSTOOD)
        return document, stderr
    if isinstance(document, dict):
        for book in document.get('books') or ():
            if isinstance(book, dict) and book.get('error'):
                raise QuarvelError(str(book['error']))
    reason = _reason(stderr, temporary_names)
    if reason:
        raise QuarvelError(reason)
    if done.returncode < 0:
        raise QuarvelError('quarvel-cli was stopped by signal %d.' % -done.returncode)
    raise QuarvelError('quarvel-cli failed (exit status %d) without saying why.' % done.returncode)


def book_of(document):
    """The one book object of a `books`/`summary` document; raises
    QuarvelError when there is none (the command did something else)."""
    books = document.get('books') if isinstance(document, dict) else None
    if not isinstance(books, list) or len(books) != 1 or not isinstance(books[0], dict):
        raise QuarvelError(NOT_UNDERSTOOD)
    return books[0]


def warnings_of(book):
    """The warnings of a book object, as strings."""
    return [str(w) for w in book.get('warnings') or () if str(w).strip()]
