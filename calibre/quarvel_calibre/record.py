# SPDX-License-Identifier: MIT
"""calibre's metadata and an RB book's information record.

The record is read through `quarvel-cli info --json` (which lines are there,
the header's date) and `quarvel-cli convert` (the same texts decoded in the
book's code page, and the cover); it is written with `quarvel-cli meta`.
"""

import datetime
import re

from .cli import QuarvelError
from .epub import TAG_SEPARATOR

AUTHOR_SEPARATOR = ' & '
# What separates tags in a genre written by other programs.
GENRE_SPLIT = re.compile(r'\s*[,;]\s*')
# A record line holds no line end and no zero byte; other control
# characters mean nothing on a device either.
CONTROL = re.compile(r'[\x00-\x1f\x7f]+')
# Earliest plausible year of a book made for the devices; a header with an
# earlier one (or none, 0-0-0) gives no date.
FIRST_YEAR = 1990


def record_value(text):
    """`text` as one line of the record: control characters and line ends
    as blanks, blanks collapsed."""
    return ' '.join(CONTROL.sub(' ', text or '').split())


def two_letter_language(code):
    """The two-letter code of a calibre language (`rus` gives `ru`), else
    the code as it is; None for none."""
    code = (code or '').strip()
    if not code:
        return None
    from calibre.utils.localization import lang_as_iso639_1
    return lang_as_iso639_1(code) or code


# calibre's fields an RB record holds: the keys that hold each (a PUB_NAME
# line wins over PUBLISHER when it comes later, so a publisher set replaces
# both), the record's text of it, and whether it may go (a book keeps a
# title and an author).
FIELDS = (
    ('title', ('TITLE',), lambda mi: record_value(mi.title), False),
    ('authors', ('AUTHOR',), lambda mi: AUTHOR_SEPARATOR.join(filter(None, map(record_value, mi.authors))), False),
    ('publisher', ('PUBLISHER', 'PUB_NAME'), lambda mi: record_value(mi.publisher), True),
    ('tags', ('GENRE',), lambda mi: TAG_SEPARATOR.join(filter(None, map(record_value, mi.tags))), True),
    ('isbn', ('ISBN',), lambda mi: record_value(mi.isbn), True),
    ('languages', ('TITLE_LANGUAGE',), lambda mi: record_value(two_letter_language(mi.languages[0])), True),
)


def _same(field, a, b):
    """Whether two Metadata agree on `field` as a record would hold it (the
    order of tags aside)."""
    if a.is_null(field) or b.is_null(field):
        return a.is_null(field) and b.is_null(field)
    if field == 'tags':
        return set(map(record_value, a.tags)) == set(map(record_value, b.tags))
    text = next(f[2] for f in FIELDS if f[0] == field)
    return text(a) == text(b)


def record_changes(mi, apply_null=False, current=None):
    """The `--set KEY=VALUE` and `--unset KEY` arguments of `quarvel-cli
    meta` that write calibre's metadata `mi` into a record: title, authors,
    publisher, tags (the genre), ISBN and language.

    A field calibre does not know leaves its lines as they are, unless
    `apply_null` asks for them to go (never the title's or the author's). A
    field on which `mi` and `current`, the Metadata the book gives now,
    agree is left as it is too: its text keeps its bytes.
    """
    args = []
    for field, keys, text, may_go in FIELDS:
        if current is not None and _same(field, mi, current):
            continue
        value = '' if mi.is_null(field) else text(mi)
        if value:
            args.extend(['--set', '%s=%s' % (keys[0], value)])
            for key in keys[1:]:
                args.extend(['--unset', key])
        elif apply_null and may_go:
            for key in keys:
                args.extend(['--unset', key])
    return args


def _record_lines(book):
    lines = {}
    for line in book.get('info_lines') or ():
        key, sep, value = str(line).partition('=')
        if sep and key not in lines:
            lines[key] = value.strip()
    return lines


def header_date(created):
    """The header's date (`created` of `info --json`) as a datetime, or None
    when the book gives none or one that cannot be a date."""
    try:
        year, month, day = int(created['year']), int(created['month']), int(created['day'])
        if year < FIRST_YEAR:
            return None
        return datetime.datetime(year, month, day, tzinfo=datetime.timezone.utc)
    except (KeyError, TypeError, ValueError):
        return None


def metadata_of(book, package):
    """calibre's Metadata for an RB book: `book` is its object in `info
    --json`, `package` what `read_package` found in its conversion (None
    when it could not be converted).

    A field comes from the record, in the decoding the conversion gives it
    (the book's code page) where there is one; a field the record lacks is
    left unknown rather than taken from the conversion's guesses (a title
    made of the file name, English for a book that names no language).
    """
    from calibre.ebooks.metadata import check_isbn, string_to_authors
    from calibre.ebooks.metadata.book.base import Metadata
    from calibre.utils.localization import canonicalize_lang

    package = package or {}
    title = (package.get('title') or book.get('title')) if book.get('title') else None
    authors = []
    if book.get('author'):
        authors = package.get('creators') or string_to_authors(book['author'])
    mi = Metadata(title, authors or None)
    if book.get('publisher'):
        mi.publisher = package.get('publisher') or book['publisher']
    if book.get('genre'):
        genre = TAG_SEPARATOR.join(package.get('subjects') or ()) or book['genre']
        mi.tags = [t for t in GENRE_SPLIT.split(genre) if t]
    lines = _record_lines(book)
    isbn = check_isbn(lines.get('ISBN', ''))
    if isbn:
        mi.isbn = isbn
    language = canonicalize_lang(lines.get('TITLE_LANGUAGE', ''))
    if language:
        mi.languages = [language]
    date = header_date(book.get('created'))
    if date is not None:
        mi.pubdate = date
    cover = package.get('cover')
    if cover:
        media_type, data = cover
        kind = media_type.rpartition('/')[2].lower() or 'png'
        mi.cover_data = ('jpeg' if kind == 'jpg' else kind, data)
    return mi
