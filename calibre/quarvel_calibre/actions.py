# SPDX-License-Identifier: MIT
"""What the four plugins do, each through a few runs of quarvel-cli.

Every book is copied into a temporary directory of calibre's before
quarvel-cli sees it, whatever calibre handed over (a file, a stream in
memory), and everything written there goes with the directory.
"""

import os

from . import cli, epub, files, record, settings

BOOK = 'book.rb'
EPUB = 'book.epub'


def _temporary_directory():
    from calibre.ptempfile import TemporaryDirectory
    return TemporaryDirectory('_quarvel')


def _report(log, book):
    for warning in cli.warnings_of(book):
        log.warn('Quarvel: ' + warning)


def _count(n, thing):
    return '%s %s%s' % (n, thing, '' if n == 1 else 's')


def write_rb(oeb, output, log):
    """Writes calibre's book `oeb` as the RB book `output` (a path, or a
    file-like object) with `quarvel-cli create`, in the code page and with
    the pictures the settings ask for; its warnings go to `log`. The book at
    a path is replaced whole when complete, never followed through a link.
    Raises QuarvelError with Quarvel's reason."""
    conf = settings.current()
    program = cli.find_cli(conf['cli_path'])
    languages = oeb.metadata.language
    language = record.two_letter_language(str(languages[0])) if languages else None
    code_page = settings.code_page_for(conf['code_page'], language)
    with _temporary_directory() as tdir:
        source = os.path.join(tdir, EPUB)
        epub.write_oeb_as_epub(oeb, source, record.two_letter_language, log)
        to_stream = hasattr(output, 'write')
        target = os.path.join(tdir, BOOK) if to_stream else os.path.abspath(output)
        args = ['create', '--json', '--quiet', '--force', '--encoding', code_page, '--output', target]
        if conf['black_and_white']:
            args.append('--bw')
        args.append(source)
        log.info('Quarvel: writing the RB book with %s (%s%s)' %
                 (program, code_page, ', black and white' if conf['black_and_white'] else ''))
        document, _ = cli.run_json(program, args, temporary_names=(source, target))
        book = cli.book_of(document)
        _report(log, book)
        log.info('Quarvel: %s, %s, %s bytes' % (_count(book.get('pages'), 'page'),
                                                 _count(book.get('pictures'), 'picture'), book.get('bytes')))
        if to_stream:
            files.copy_file_to_stream(target, output)


def read_rb(stream, options, log, directory):
    """Converts the RB book `stream` with `quarvel-cli convert` and unpacks
    the EPUB into `directory`; returns the path of its package document.
    calibre's input encoding, when given, overrides the book's. Warnings go
    to `log`; raises QuarvelError with Quarvel's reason."""
    program = cli.find_cli(settings.current()['cli_path'])
    with _temporary_directory() as tdir:
        book = os.path.join(tdir, BOOK)
        converted = os.path.join(tdir, EPUB)
        files.copy_stream_to_file(stream, book)
        args = ['convert', '--json', '--quiet', '--output', converted]
        encoding = getattr(options, 'input_encoding', None)
        if encoding:
            args.extend(['--encoding', encoding])
        args.append(book)
        document, _ = cli.run_json(program, args, temporary_names=(book,))
        _report(log, cli.book_of(document))
        return epub.unpack(converted, directory)


def _read_book(program, book, tdir):
    """What the RB book at `book` says: its object of `info --json` and what
    `read_package` finds in its conversion (None when its pages cannot be
    converted). Raises QuarvelError for a file that is no RB book."""
    document, _ = cli.run_json(program, ['info', '--json', '--quiet', book], temporary_names=(book,))
    info = cli.book_of(document)
    converted = os.path.join(tdir, EPUB)
    try:
        cli.run_json(program, ['convert', '--json', '--quiet', '--force', '--output', converted, book],
                     temporary_names=(book,))
        return info, epub.read_package(converted)
    except cli.QuarvelError:
        return info, None


def read_metadata(stream):
    """calibre's Metadata of the RB book `stream`: `info --json` for the
    record and the header, `convert` for the texts in the book's code page
    and the cover. A book whose pages cannot be converted still gives what
    its record says. Raises QuarvelError for a file that is no RB book."""
    program = cli.find_cli(settings.current()['cli_path'])
    with _temporary_directory() as tdir:
        book = os.path.join(tdir, BOOK)
        files.copy_stream_to_file(stream, book)
        return record.metadata_of(*_read_book(program, book, tdir))


def write_metadata(stream, mi, apply_null):
    """Writes calibre's metadata `mi` into the record of the RB book
    `stream` with `quarvel-cli meta`, then puts the changed book in place
    whole (files.put_book_in_place). Only what differs from what the book
    says now is written. Nothing is changed when nothing differs, or when
    the change cannot be written: raises QuarvelError with the reason (not a
    book, encrypted entries, text a record in a code page the devices
    do not read cannot hold: meta writes the record's own code page)."""
    program = cli.find_cli(settings.current()['cli_path'])
    with _temporary_directory() as tdir:
        book = os.path.join(tdir, BOOK)
        files.copy_stream_to_file(stream, book)
        info, package = _read_book(program, book, tdir)
        changes = record.record_changes(mi, apply_null, record.metadata_of(info, package))
        if not changes:
            return
        cli.run_json(program, ['meta', book, '--json'] + changes, temporary_names=(book,))
        files.put_book_in_place(stream, book)
