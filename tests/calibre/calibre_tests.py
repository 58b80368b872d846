# SPDX-License-Identifier: MIT
"""The Quarvel plugins in the real calibre: installed into a new calibre
configuration, then calibre's own tools convert EPUB to RB and RB to EPUB
and read and write RB metadata, and quarvel-cli checks what they made.

Usage: calibre_tests.py QUARVEL_CLI MAKE_BOOKS PLUGIN_DIR
  QUARVEL_CLI  the quarvel-cli the plugins run
  MAKE_BOOKS   the program that writes the RB books converted here
  PLUGIN_DIR   where the plugins' ZIP files are
Exits with 77 (skipped) where calibre is not installed. calibre's tools
are started as few times as the checks allow: each conversion once, its
results checked by several tests.
"""

import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

SKIPPED = 77
TOOLS = ('calibre-customize', 'ebook-convert', 'ebook-meta')
ROLES = ('input', 'output', 'metadata-reader', 'metadata-writer')
PLUGINS = ('Quarvel RB Input', 'Quarvel RB Output', 'Quarvel RB metadata reader', 'Quarvel RB metadata writer')

CLI, MAKE_BOOKS, PLUGIN_DIR = (os.path.abspath(a) for a in sys.argv[1:4])
WORK = tempfile.mkdtemp(prefix='quarvel-calibre-tests-')
# A calibre of its own: configuration, caches and Qt's platform.
ENV = dict(os.environ, CALIBRE_CONFIG_DIRECTORY=os.path.join(WORK, 'config'),
           XDG_CACHE_HOME=os.path.join(WORK, 'cache'), QT_QPA_PLATFORM='offscreen', LANG='C.UTF-8',
           LC_ALL='C.UTF-8')

CYRILLIC = 'Привет, мир! Съешь же ещё этих булок.'
CYRILLIC_TITLE = 'Сказки'


def run(*args, check=True):
    done = subprocess.run(list(args), env=ENV, cwd=WORK, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=300)
    out = done.stdout.decode('utf-8', 'replace')
    if check and done.returncode != 0:
        raise AssertionError('%s failed (%d):\n%s' % (' '.join(args), done.returncode, out))
    return done.returncode, out


def quarvel(*args):
    return run(CLI, *args)[1]


def quarvel_json(*args):
    return json.loads(quarvel(*args, '--json'))


def path(*parts):
    return os.path.join(WORK, *parts)


def png(width, height, grey):
    """A grey PNG picture."""
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    rows = b''.join(b'\0' + bytes([grey]) * width for _ in range(height))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 0, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def source_epub(name, title, language, chapters):
    """An EPUB 2 of `chapters` (body markup each), with a cover picture."""
    def page(body):
        return ('<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><head>'
                '<title>c</title></head><body>%s</body></html>' % body)
    items = ''.join('<item id="c%d" href="c%d.xhtml" media-type="application/xhtml+xml"/>' % (i, i)
                    for i in range(len(chapters)))
    spine = ''.join('<itemref idref="c%d"/>' % i for i in range(len(chapters)))
    points = ''.join('<navPoint id="n%d" playOrder="%d"><navLabel><text>Chapter %d</text></navLabel>'
                     '<content src="c%d.xhtml"/></navPoint>' % (i, i + 1, i + 1, i) for i in range(len(chapters)))
    opf = ('<?xml version="1.0" encoding="utf-8"?>\n'
           '<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">'
           '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">'
           '<dc:title>%s</dc:title><dc:creator opf:role="aut">Source Author</dc:creator>'
           '<dc:language>%s</dc:language><dc:identifier id="id">urn:uuid:6d1c2b9e-3c41-4a64-9a4e-0c1d5e1f2a3b'
           '</dc:identifier><meta name="cover" content="cover"/></metadata><manifest>'
           '<item id="cover" href="cover.png" media-type="image/png"/>%s'
           '<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/></manifest>'
           '<spine toc="ncx">%s</spine></package>') % (title, language, items, spine)
    ncx = ('<?xml version="1.0" encoding="utf-8"?>\n<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" '
           'version="2005-1"><head/><docTitle><text>%s</text></docTitle><navMap>%s</navMap></ncx>') % (title, points)
    target = path(name)
    with zipfile.ZipFile(target, 'w') as z:
        z.writestr(zipfile.ZipInfo('mimetype'), 'application/epub+zip')
        z.writestr('META-INF/container.xml', '<?xml version="1.0"?><container version="1.0" '
                   'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
                   '<rootfile full-path="content.opf" media-type="application/oebps-package+xml"/>'
                   '</rootfiles></container>')
        z.writestr('content.opf', opf)
        z.writestr('toc.ncx', ncx)
        z.writestr('cover.png', png(150, 220, 0x80))
        for i, body in enumerate(chapters):
            z.writestr('c%d.xhtml' % i, page(body))
    return target


def epub_text(epub):
    """The text of every content document of an EPUB, tags removed."""
    with zipfile.ZipFile(epub) as z:
        return ' '.join(re.sub(r'<[^>]*>', ' ', z.read(n).decode('utf-8'))
                        for n in z.namelist() if n.endswith(('.xhtml', '.html', '.htm')))


def record_bytes(book):
    """The information record of an RB book, byte for byte."""
    entry = quarvel_json('info', book)['books'][0]['info_entry']
    return subprocess.run([CLI, 'cat', book, str(entry['index'])], stdout=subprocess.PIPE, check=True).stdout


def entry_names(book):
    return [e['name'] for e in quarvel_json('list', book)['books'][0]['entries']]


def book_alone(source, folder):
    """A copy of the book `source` as book.rb in a new folder of its own."""
    os.mkdir(path(folder))
    book = path(folder, 'book.rb')
    shutil.copy(path(source), book)
    return book


def meta_fields(out, section=None):
    """The 'Name : value' lines ebook-meta printed (of the section after
    the line `section`, when given)."""
    if section is not None:
        out = out.split(section, 1)[1]
    fields = {}
    for line in out.splitlines():
        name, sep, value = line.partition(':')
        if sep and name.strip() and name.strip() not in fields:
            fields[name.strip()] = value.strip()
    return fields


class Setup:
    """What every test shares, made once: the plugins installed, the books
    written, each conversion run."""

    def __init__(self):
        os.makedirs(ENV['CALIBRE_CONFIG_DIRECTORY'])
        self.installed = [run('calibre-customize', '-a', os.path.join(PLUGIN_DIR, 'quarvel-calibre-%s.zip' % role))[1]
                          for role in ROLES]
        self.configure()
        self.listed = run('calibre-customize', '-l')[1]
        run(MAKE_BOOKS, WORK)
        self.french = source_epub('french.epub', 'Source title', 'fr', [
            '<h1>Chapter one</h1><p>The first chapter, in French: déjà vu.</p>',
            '<h1>Chapter two</h1><table><tr><td>a cell</td><td>another</td></tr></table>'])
        self.russian = source_epub('russian.epub', CYRILLIC_TITLE, 'ru', ['<h1>Глава</h1><p>%s</p>' % CYRILLIC])
        self.conversions = {}

    @staticmethod
    def configure(**settings):
        """The plugins' settings, as their widget saves them."""
        with open(os.path.join(ENV['CALIBRE_CONFIG_DIRECTORY'], 'plugins', 'Quarvel.json'), 'w') as f:
            json.dump(dict(settings, cli_path=os.path.dirname(CLI)), f)

    def convert(self, source, target, *options, settings=None):
        """Runs ebook-convert once per target, with the plugins' `settings`
        (else their defaults): (exit status, log)."""
        if target not in self.conversions:
            self.configure(**(settings or {}))
            self.conversions[target] = run('ebook-convert', source, path(target), *options, check=False)
            self.configure()
        return self.conversions[target]


SETUP = None


def setUpModule():
    global SETUP
    SETUP = Setup()


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


class Installation(unittest.TestCase):

    def test_calibre_lists_the_four_plugins(self):
        for role, out in zip(PLUGINS, SETUP.installed):
            self.assertIn('Plugin added: %s' % role, out)
        for name in PLUGINS:
            self.assertRegex(SETUP.listed, r'\n\S.*\s%s\s' % re.escape(name))


class Output(unittest.TestCase):

    BOOK = 'french.rb'

    def convert(self):
        return SETUP.convert(SETUP.french, self.BOOK, '--title', 'Été à Paris', '--authors',
                             'Jeanne Dupont & Marie Curie', '--publisher', 'Éditions du Nord', '--tags',
                             'Fable, Classic', '--isbn', '9780306406157')

    def test_calibre_runs_quarvel_and_logs_its_warnings(self):
        status, log = self.convert()
        self.assertEqual(status, 0, log)
        self.assertIn('Running Quarvel RB Output plugin', log)
        self.assertRegex(log, r'Quarvel: .*table', 'the table written as paragraphs is warned about')

    def test_the_book_is_quarvel_s_with_an_index_per_page_and_a_menu(self):
        self.assertEqual(self.convert()[0], 0)
        book = path(self.BOOK)
        self.assertIn(': sound,', quarvel('verify', book))
        info = quarvel_json('info', book)['books'][0]
        self.assertTrue(info['generator'].startswith('Quarvel'), info['generator'])
        self.assertNotEqual(info['created'], {'year': 0, 'month': 0, 'day': 0})
        names = entry_names(book)
        pages = [n for n in names if n.endswith('.html')]
        self.assertGreaterEqual(len(pages), 3)
        for page in pages:
            self.assertIn(page[:-len('.html')] + '.hidx', names)
        lines = record_bytes(book).decode('windows-1252').splitlines()
        menu = [line.split('=', 1)[1] for line in lines if line.startswith('MENUMARK=')]
        self.assertEqual(len(menu), 1)
        self.assertIn(menu[0], pages)

    def test_calibre_s_metadata_is_in_the_record_in_the_book_s_code_page(self):
        self.assertEqual(self.convert()[0], 0)
        raw = record_bytes(path(self.BOOK))
        self.assertIn(b'TITLE=\xc9t\xe9 \xe0 Paris\n', raw)
        lines = raw.decode('windows-1252').splitlines()
        for line in ('AUTHOR=Jeanne Dupont & Marie Curie', 'PUBLISHER=\xc9ditions du Nord', 'GENRE=Fable, Classic',
                     'ISBN=9780306406157', 'TITLE_LANGUAGE=fr'):
            self.assertIn(line, lines)

    def test_the_cover_opens_the_book(self):
        self.assertEqual(self.convert()[0], 0)
        book = path(self.BOOK)
        pictures = [n for n in entry_names(book) if n.endswith('.png')]
        self.assertTrue(pictures)
        body = [line.split('=', 1)[1] for line in record_bytes(book).decode('windows-1252').splitlines()
                if line.startswith('BODY=')][0]
        first_page = subprocess.run([CLI, 'cat', book, body], stdout=subprocess.PIPE, check=True).stdout
        first_picture = re.search(rb'<IMG [^>]*SRC="?([^" >]+)', first_page, re.I)
        self.assertIsNotNone(first_picture, first_page)
        self.assertIn(first_picture.group(1).decode(), pictures)
        self.assertLess(first_picture.start(), first_page.find(b'Chapter one'))

    def test_a_cyrillic_book_is_written_in_windows_1251(self):
        status, log = SETUP.convert(SETUP.russian, 'russian.rb', settings={'black_and_white': True})
        self.assertEqual(status, 0, log)
        self.assertIn('windows-1251', log)
        book = path('russian.rb')
        self.assertIn(('TITLE=%s\n' % CYRILLIC_TITLE).encode('windows-1251'), record_bytes(book))
        pages = b''.join(subprocess.run([CLI, 'cat', book, n], stdout=subprocess.PIPE, check=True).stdout
                         for n in entry_names(book) if n.endswith('.html'))
        self.assertIn(CYRILLIC.encode('windows-1251'), pages)


    def test_pictures_in_black_and_white_as_the_settings_ask(self):
        self.assertEqual(SETUP.convert(SETUP.russian, 'russian.rb', settings={'black_and_white': True})[0], 0)
        self.assertEqual(self.convert()[0], 0)

        def depths(book):
            """The bit depth of each picture in `book`."""
            return [subprocess.run([CLI, 'cat', book, n], stdout=subprocess.PIPE, check=True).stdout[24]
                    for n in entry_names(book) if n.endswith('.png')]
        self.assertEqual(depths(path('russian.rb')), [1])
        self.assertNotIn(1, depths(path(self.BOOK)))


class Input(unittest.TestCase):

    def converted(self, book, *options, target=None):
        target = target or book[:-3] + '.epub'
        status, log = SETUP.convert(path(book), target, *options)
        self.assertEqual(status, 0, log)
        self.assertIn('Quarvel RB Input running', log)
        return epub_text(path(target)), log

    def test_pages_named_htm_are_all_there(self):
        text, _ = self.converted('pages.rb')
        self.assertIn('The first page, named index.htm.', text)
        self.assertIn('The second page, named second.htm.', text)

    def test_a_windows_1251_book_that_declares_its_charset(self):
        text, _ = self.converted('cyrillic.rb')
        self.assertIn(CYRILLIC, text)

    def test_a_windows_1251_book_known_by_its_language_alone(self):
        text, _ = self.converted('cyrillic-lang.rb')
        self.assertIn(CYRILLIC, text)

    def test_calibre_s_input_encoding_wins_over_the_book_s(self):
        text, _ = self.converted('cyrillic-lang.rb', '--input-encoding', 'cp1251', target='cyrillic-asked.epub')
        self.assertIn(CYRILLIC, text)

    def test_an_encrypted_page_is_warned_about_in_the_log(self):
        text, log = self.converted('encrypted.rb')
        self.assertIn('The open page.', text)
        self.assertRegex(log, r'Quarvel: .*encrypted')

    def test_a_file_that_is_no_book_fails_with_quarvel_s_reason(self):
        with open(path('notes.rb'), 'wb') as f:
            f.write(b'puts "hello"\n')
        status, log = SETUP.convert(path('notes.rb'), 'notes.epub')
        self.assertNotEqual(status, 0)
        self.assertIn('Quarvel could not read the RB book', log)
        self.assertIn('not an RB book', log)
        self.assertFalse(os.path.exists(path('notes.epub')))


class Metadata(unittest.TestCase):

    def test_reading_the_record_and_the_cover(self):
        _, out = run('ebook-meta', path('pages.rb'))
        fields = meta_fields(out)
        self.assertEqual(fields['Title'], 'Pages in htm')
        self.assertEqual(fields['Author(s)'], 'Ann Author')
        self.assertEqual(fields['Publisher'], 'Old Press')
        self.assertEqual(fields['Tags'], 'Essay')
        self.assertEqual(fields['Languages'], 'eng')
        self.assertTrue(fields['Published'].startswith('2001-05-17'), fields['Published'])
        self.assertEqual(fields['Identifiers'], 'isbn:0306406152')
        _, out = run('ebook-meta', path('cyrillic.rb'))
        self.assertEqual(meta_fields(out)['Title'], CYRILLIC_TITLE)
        self.assertEqual(Output().convert()[0], 0)
        run('ebook-meta', path(Output.BOOK), '--get-cover', path('cover.png'))
        with open(path('cover.png'), 'rb') as f:
            self.assertEqual(f.read(8), b'\x89PNG\r\n\x1a\n')

    def test_writing_changes_the_record_and_keeps_the_book_sound(self):
        book = book_alone('pages.rb', 'edit')
        os.chmod(book, 0o640)
        page_before = quarvel('cat', book, 'second.htm')
        _, out = run('ebook-meta', book, '--title', 'Nouvelle édition', '--authors', 'Zoé Martin & Li Wei',
                     '--tags', 'Essai, Classique', '--publisher', 'Presses Neuves', '--language', 'fra', '--isbn',
                     '9780306406157')
        changed = meta_fields(out, 'Changed metadata')
        self.assertEqual(changed['Title'], 'Nouvelle édition')
        record = quarvel_json('meta', book)['info']
        self.assertEqual({k: record.get(k) for k in ('TITLE', 'AUTHOR', 'GENRE', 'PUBLISHER', 'TITLE_LANGUAGE',
                                                      'ISBN', 'BODY')},
                         {'TITLE': 'Nouvelle édition', 'AUTHOR': 'Zoé Martin & Li Wei', 'GENRE': 'Essai, Classique',
                          'PUBLISHER': 'Presses Neuves', 'TITLE_LANGUAGE': 'fr', 'ISBN': '9780306406157',
                          'BODY': 'index.htm'})
        self.assertIn(': sound,', quarvel('verify', book))
        self.assertEqual(quarvel('cat', book, 'second.htm'), page_before)
        self.assertEqual(stat.S_IMODE(os.stat(book).st_mode), 0o640)
        self.assertEqual(os.listdir(os.path.dirname(book)), ['book.rb'])

    def test_a_windows_1251_book_keeps_its_letters(self):
        book = book_alone('cyrillic.rb', 'cyrillic-edit')
        run('ebook-meta', book, '--publisher', 'Nauka')
        raw = record_bytes(book)
        self.assertIn(('TITLE=%s\n' % CYRILLIC_TITLE).encode('windows-1251'), raw)
        self.assertIn(b'PUBLISHER=Nauka\n', raw)
        # A new title is written in the record's own code page.
        run('ebook-meta', book, '--title', 'Новые сказки')
        self.assertIn('TITLE=Новые сказки\n'.encode('windows-1251'), record_bytes(book))

    def test_a_change_quarvel_cannot_make_leaves_the_book_as_it_was(self):
        cases = [
            # The device may check an encrypted book's record.
            ('encrypted.rb', ['--title', 'Changed'], 'encrypted'),
        ]
        for source, args, reason in cases:
            with self.subTest(source):
                book = book_alone(source, 'refused-' + source)
                with open(book, 'rb') as f:
                    before = f.read()
                _, out = run('ebook-meta', book, *args, check=False)
                self.assertIn(reason, out)
                with open(book, 'rb') as f:
                    self.assertEqual(f.read(), before)
                self.assertEqual(os.listdir(os.path.dirname(book)), ['book.rb'])


def main():
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print('calibre is not installed (no %s): skipped' % ', '.join(missing))
        shutil.rmtree(WORK, ignore_errors=True)
        return SKIPPED
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
