# SPDX-License-Identifier: MIT
"""The code the calibre plugins share, tested inside calibre's Python
(calibre-debug) but without calibre's tools: finding and running
quarvel-cli, putting a changed book in place, unpacking an EPUB, and the
mapping between calibre's metadata and an RB record.

Usage: plugin_units.py PLUGIN_SOURCE_DIR (the calibre/ folder of the tree).
Run by plain python3, it runs itself again under calibre-debug, and exits
with 77 (skipped) where calibre is not installed.
"""

import io
import os
import shutil
import stat
import sys
import tempfile
import textwrap
import unittest
import zipfile

SKIPPED = 77

try:
    import calibre  # noqa: F401
except ImportError:
    debug = shutil.which('calibre-debug')
    if debug is None:
        print('calibre is not installed (no calibre-debug): skipped')
        sys.exit(SKIPPED)
    # calibre-debug loads the plugins of its configuration: a new one of
    # its own, not the user's.
    os.environ['CALIBRE_CONFIG_DIRECTORY'] = tempfile.mkdtemp(prefix='quarvel-units-config-')
    os.environ.setdefault('QT_QPA_PLATFORM', 'offscreen')
    os.environ.setdefault('XDG_RUNTIME_DIR', tempfile.mkdtemp(prefix='quarvel-units-runtime-'))
    os.execv(debug, [debug, '-e', os.path.abspath(__file__), '--'] + sys.argv[1:])

sys.path.insert(0, os.path.abspath(sys.argv[1]))
from quarvel_calibre import cli, epub, files, record, settings  # noqa: E402
from calibre.ebooks.metadata.book.base import Metadata  # noqa: E402


class Temporary(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='quarvel-units-')
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data, mode=0o644):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)
        os.chmod(path, mode)
        return path

    def program(self, name, script):
        """An executable Python script standing in for quarvel-cli."""
        return self.write(name, ('#!%s\n' % sys.executable + textwrap.dedent(script)).encode(), 0o755)


class FindCli(Temporary):

    def test_the_setting_then_the_path(self):
        self.program('bin/quarvel-cli', 'pass\n')
        self.program('elsewhere/quarvel-cli', 'pass\n')
        self.write('plain/quarvel-cli', b'not executable')
        found = self.path('bin', 'quarvel-cli')
        cases = [
            ('the program set', found, '', found),
            ('the directory set', self.path('bin'), '', found),
            ('a setting wins over the PATH', found, self.path('elsewhere'), found),
            ('the PATH in its order', '', os.pathsep.join([self.path('plain'), self.path('bin'),
                                                          self.path('elsewhere')]), found),
        ]
        for name, setting, path, expected in cases:
            with self.subTest(name):
                self.assertEqual(cli.find_cli(setting, path), expected)

    def test_failures_name_what_was_looked_for(self):
        self.program('bin/quarvel-cli', 'pass\n')
        self.write('plain/quarvel-cli', b'not executable')
        cases = [
            ('a setting that names nothing is not replaced by the PATH', self.path('none'), self.path('bin'),
             'not found at'),
            ('a file that cannot run', self.path('plain', 'quarvel-cli'), '', 'not found at'),
            ('a relative setting', 'bin/quarvel-cli', '', 'not an absolute path'),
            ('nothing on the PATH', '', self.path('plain'), 'not found on the PATH'),
        ]
        for name, setting, path, message in cases:
            with self.subTest(name):
                with self.assertRaises(cli.QuarvelError) as raised:
                    cli.find_cli(setting, path)
                self.assertIn(message, str(raised.exception))

    def test_relative_path_entries_are_passed_over(self):
        # A conversion runs in a directory of the book's: a program put
        # there must not be run for quarvel-cli.
        self.program('quarvel-cli', 'pass\n')
        old = os.getcwd()
        os.chdir(self.dir)
        self.addCleanup(os.chdir, old)
        for path in ('', '.', 'bin' + os.pathsep + '.'):
            with self.subTest(path=path):
                with self.assertRaises(cli.QuarvelError):
                    cli.find_cli('', path)


class RunJson(Temporary):

    def test_documents_and_failures(self):
        book = self.path('book.rb')
        cases = [
            ('a document', 'print(\'{"books": [{"book": "b", "warnings": ["w"]}]}\')', None),
            ('the failed book\'s reason', 'import sys\nprint(\'{"books": [{"book": "b", "error": "not an RB book"}]}\')'
             '\nsys.exit(1)', 'not an RB book'),
            ('the error line, less the temporary name', 'import sys\n'
             'sys.stderr.write("quarvel-cli: %s: the book has encrypted entries\\n")\nsys.exit(1)' % book,
             'the book has encrypted entries'),
            ('a status without a word', 'import sys\nsys.exit(3)', 'exit status 3'),
            ('a success without a document', 'print("done")', 'does not understand'),
            ('a signal', 'import os, signal\nos.kill(os.getpid(), signal.SIGKILL)', 'signal 9'),
        ]
        for name, script, failure in cases:
            with self.subTest(name):
                program = self.program('fake-%d' % len(name), script + '\n')
                if failure is None:
                    document, _ = cli.run_json(program, [])
                    self.assertEqual(cli.warnings_of(cli.book_of(document)), ['w'])
                    continue
                with self.assertRaises(cli.QuarvelError) as raised:
                    cli.book_of(cli.run_json(program, [], temporary_names=(book,))[0])
                self.assertEqual(str(raised.exception).count(book), 0)
                self.assertIn(failure, str(raised.exception))

    def test_a_program_that_hangs_is_stopped(self):
        program = self.program('slow', 'import time\ntime.sleep(60)\n')
        with self.assertRaises(cli.QuarvelError) as raised:
            cli.run_json(program, [], timeout=1)
        self.assertIn('did not finish', str(raised.exception))

    def test_arguments_reach_the_program_as_they_are(self):
        program = self.program('echo', 'import json, sys\nprint(json.dumps({"args": sys.argv[1:]}))\n')
        args = ['--set', 'TITLE=$(touch x); `y` "z" *', 'a b']
        document, _ = cli.run_json(program, args)
        self.assertEqual(document['args'], args)
        self.assertEqual(os.listdir(self.dir), ['echo'])


class PutBookInPlace(Temporary):

    def new_book(self, data=b'new book'):
        return self.write('work/new.rb', data)

    def test_a_plain_file_is_replaced_whole(self):
        book = self.write('books/a.rb', b'old book, longer than the new one', 0o640)
        before = os.stat(book)
        with open(book, 'r+b') as stream:
            stream.read(4)
            files.put_book_in_place(stream, self.new_book())
            # What calibre does next: reads the book back through the stream.
            self.assertEqual(stream.read(), b'new book')
        after = os.stat(book)
        self.assertNotEqual(after.st_ino, before.st_ino)
        self.assertEqual(stat.S_IMODE(after.st_mode), 0o640)
        self.assertEqual(os.listdir(self.path('books')), ['a.rb'])

    def test_names_that_are_not_the_book_itself_are_written_through(self):
        # A link keeps leading to the book, a second name keeps sharing it.
        target = self.write('books/real.rb', b'old book')
        os.symlink(target, self.path('books', 'link.rb'))
        os.link(target, self.path('books', 'second.rb'))
        for name in ('link.rb', 'second.rb'):
            with self.subTest(name):
                with open(self.path('books', name), 'r+b') as stream:
                    files.put_book_in_place(stream, self.new_book(name.encode()))
                    self.assertEqual(stream.read(), name.encode())
                self.assertTrue(os.path.islink(self.path('books', 'link.rb')))
                for each in ('real.rb', 'link.rb', 'second.rb'):
                    with open(self.path('books', each), 'rb') as f:
                        self.assertEqual(f.read(), name.encode())
        self.assertEqual(sorted(os.listdir(self.path('books'))), ['link.rb', 'real.rb', 'second.rb'])

    def test_a_stream_in_memory_is_written_over(self):
        stream = io.BytesIO(b'a much longer old book')
        files.put_book_in_place(stream, self.new_book())
        self.assertEqual(stream.getvalue(), b'new book')

    def test_a_failure_leaves_the_old_book_and_no_temporary(self):
        book = self.write('books/a.rb', b'old book')
        with open(book, 'r+b') as stream:
            with self.assertRaises(OSError):
                files.put_book_in_place(stream, self.path('work', 'missing.rb'))
        with open(book, 'rb') as f:
            self.assertEqual(f.read(), b'old book')
        self.assertEqual(os.listdir(self.path('books')), ['a.rb'])


class Unpack(Temporary):

    def epub(self, members):
        path = self.path('book.epub')
        with zipfile.ZipFile(path, 'w') as z:
            z.writestr('META-INF/container.xml', '<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
                       '<rootfiles><rootfile full-path="EPUB/package.opf"/></rootfiles></container>')
            for name, data in members:
                z.writestr(name, data)
        return path

    def test_the_package_is_found(self):
        out = self.path('out')
        os.mkdir(out)
        opf = epub.unpack(self.epub([('EPUB/package.opf', '<package/>'), ('EPUB/text/a.xhtml', 'a')]), out)
        self.assertEqual(opf, os.path.join(out, 'EPUB', 'package.opf'))
        with open(os.path.join(out, 'EPUB', 'text', 'a.xhtml')) as f:
            self.assertEqual(f.read(), 'a')

    def test_nothing_is_written_outside_or_through_a_link(self):
        cases = [('../escape', 'a name that climbs out'), ('/tmp/absolute', 'an absolute name'),
                 ('EPUB\\..\\..\\x', 'backslashes'), ('EPUB//x', 'an empty component')]
        for name, what in cases:
            with self.subTest(what):
                out = tempfile.mkdtemp(dir=self.dir)
                with self.assertRaises(epub.QuarvelError):
                    epub.unpack(self.epub([(name, 'x')]), out)
                self.assertFalse(os.path.exists(self.path('escape')))
        out = self.path('linked')
        os.makedirs(os.path.join(out, 'EPUB'))
        victim = self.write('victim', b'kept')
        os.symlink(victim, os.path.join(out, 'EPUB', 'package.opf'))
        with self.assertRaises(OSError):
            epub.unpack(self.epub([('EPUB/package.opf', 'written through')]), out)
        with open(victim, 'rb') as f:
            self.assertEqual(f.read(), b'kept')

    def test_an_epub_that_unpacks_beyond_the_limit_is_refused(self):
        out = self.path('out')
        os.mkdir(out)
        limit = epub.MAX_UNPACKED_BYTES
        epub.MAX_UNPACKED_BYTES = 1000
        self.addCleanup(setattr, epub, 'MAX_UNPACKED_BYTES', limit)
        with self.assertRaises(epub.QuarvelError):
            epub.unpack(self.epub([('EPUB/package.opf', '<package/>'), ('EPUB/big', 'x' * 2000)]), out)


def metadata(title=None, authors=None, **fields):
    mi = Metadata(title, authors)
    for name, value in fields.items():
        setattr(mi, name, value)
    return mi


class RecordChanges(unittest.TestCase):

    def test_fields_become_record_lines(self):
        cases = [
            ('every field', metadata('Été', ['Ann A', 'Bob B'], publisher='P', tags=['x', 'y'], isbn='9780306406157',
                                     languages=['fra']),
             False, ['--set', 'TITLE=Été', '--set', 'AUTHOR=Ann A & Bob B', '--set', 'PUBLISHER=P', '--unset',
                     'PUB_NAME', '--set', 'GENRE=x, y', '--set', 'ISBN=9780306406157', '--set', 'TITLE_LANGUAGE=fr']),
            ('unknown fields are left alone', metadata('T'), False, ['--set', 'TITLE=T']),
            ('unless calibre asks for them to go; a title and author stay', metadata('T'), True,
             ['--set', 'TITLE=T', '--unset', 'PUBLISHER', '--unset', 'PUB_NAME', '--unset', 'GENRE', '--unset',
              'ISBN', '--unset', 'TITLE_LANGUAGE']),
            ('line ends and controls cannot make lines of their own', metadata('A\r\nB=1\x00\tC', ['X\nGENERATOR=Y']),
             False, ['--set', 'TITLE=A B=1 C', '--set', 'AUTHOR=X GENERATOR=Y']),
            ('a value of blanks alone is none', metadata('T', publisher=' \n '), False, ['--set', 'TITLE=T']),
        ]
        for name, mi, apply_null, expected in cases:
            with self.subTest(name):
                self.assertEqual(record.record_changes(mi, apply_null), expected)


    def test_what_the_book_already_says_is_not_written_again(self):
        # Its text keeps its bytes, whatever the code page the book is in.
        current = metadata('Сказки', ['Анна'], publisher='Old', tags=['b', 'a'], languages=['rus'])
        cases = [
            ('the same fields', metadata('Сказки', ['Анна'], publisher='Old', tags=['a', 'b'], languages=['rus']),
             False, []),
            ('one changed', metadata('Сказки', ['Анна'], publisher='New', tags=['a', 'b'], languages=['rus']), False,
             ['--set', 'PUBLISHER=New', '--unset', 'PUB_NAME']),
            ('one gone, when calibre says so', metadata('Сказки', ['Анна'], tags=['a', 'b'], languages=['rus']),
             True, ['--unset', 'PUBLISHER', '--unset', 'PUB_NAME']),
            ('nothing to take away from the book', metadata('Сказки', ['Анна'], publisher='Old', tags=['a', 'b'],
                                                             languages=['rus'], isbn=''), True, []),
        ]
        for name, mi, apply_null, expected in cases:
            with self.subTest(name):
                self.assertEqual(record.record_changes(mi, apply_null, current), expected)


class MetadataOf(unittest.TestCase):

    INFO = {'title': 'Skazki', 'author': 'A & B', 'publisher': 'Pub', 'genre': 'Fable; Classic',
            'created': {'year': 2001, 'month': 5, 'day': 17},
            'info_lines': ['TITLE=Skazki', 'ISBN=0-306-40615-2', 'TITLE_LANGUAGE=ru', 'ISBN=9780306406157']}

    def test_the_record_in_the_conversion_s_decoding(self):
        package = {'title': 'Сказки', 'creators': ['Анна', 'Борис'], 'publisher': 'Изд', 'subjects': ['Сказка'],
                   'cover': ('image/png', b'\x89PNG')}
        mi = record.metadata_of(self.INFO, package)
        self.assertEqual((mi.title, mi.authors, mi.publisher, mi.tags), ('Сказки', ['Анна', 'Борис'], 'Изд',
                                                                         ['Сказка']))
        self.assertEqual((mi.isbn, mi.languages), ('0306406152', ['rus']))
        self.assertEqual(mi.pubdate.date().isoformat(), '2001-05-17')
        self.assertEqual(mi.cover_data, ('png', b'\x89PNG'))

    def test_without_a_conversion_the_record_as_read(self):
        mi = record.metadata_of(self.INFO, None)
        self.assertEqual((mi.title, mi.authors, mi.publisher, mi.tags), ('Skazki', ['A', 'B'], 'Pub',
                                                                         ['Fable', 'Classic']))
        self.assertIsNone(mi.cover_data[1] if mi.cover_data else None)

    def test_what_the_record_lacks_is_not_guessed(self):
        # The conversion names a book after its file and says English when
        # the book says nothing: neither is the book's.
        info = {'title': '', 'author': '', 'created': {'year': 0, 'month': 0, 'day': 0}, 'info_lines': ['TYPE=2']}
        mi = record.metadata_of(info, {'title': 'book', 'creators': ['x'], 'subjects': ['y']})
        self.assertTrue(mi.is_null('title'))
        self.assertTrue(mi.is_null('authors'))
        self.assertTrue(mi.is_null('tags'))
        self.assertTrue(mi.is_null('languages'))
        self.assertTrue(mi.is_null('pubdate'))

    def test_header_dates(self):
        cases = [({'year': 2001, 'month': 5, 'day': 17}, '2001-05-17'), ({'year': 0, 'month': 0, 'day': 0}, None),
                 ({'year': 2001, 'month': 13, 'day': 1}, None), ({'year': 1985, 'month': 1, 'day': 1}, None),
                 (None, None)]
        for created, expected in cases:
            with self.subTest(created=created):
                date = record.header_date(created)
                self.assertEqual(date.date().isoformat() if date else None, expected)


class CodePage(unittest.TestCase):

    def test_automatic_by_language(self):
        cases = [('automatic', 'ru', 'windows-1251'), ('automatic', 'uk-UA', 'windows-1251'),
                 ('automatic', 'fr', 'windows-1252'), ('automatic', None, 'windows-1252'),
                 ('iso-8859-1', 'ru', 'iso-8859-1')]
        for setting, language, expected in cases:
            with self.subTest(setting=setting, language=language):
                self.assertEqual(settings.code_page_for(setting, language), expected)


def forget_settings():
    prefs = settings._prefs()
    prefs.clear()
    prefs.commit()


class SettingsWidget(Temporary):

    def test_a_settings_file_edited_by_hand_gives_the_defaults(self):
        prefs = settings._prefs()
        self.addCleanup(forget_settings)
        prefs.update({'cli_path': ['a list'], 'code_page': 'klingon', 'black_and_white': 'yes'})
        prefs.commit()
        self.assertEqual(settings.current(), settings.DEFAULTS)

    def test_what_is_chosen_is_what_the_plugins_use(self):
        from qt.core import QApplication
        app = QApplication.instance() or QApplication([])  # noqa: F841
        program = self.program('bin/quarvel-cli', 'pass\n')
        widget = settings.config_widget()
        widget.path.setText(' %s ' % self.path('bin'))
        widget.code_page.setCurrentIndex(widget.code_page.findData('windows-1251'))
        widget.black_and_white.setChecked(True)
        self.assertTrue(widget.validate())
        widget.save_settings()
        chosen = settings.current()
        self.assertEqual(chosen, {'cli_path': self.path('bin'), 'code_page': 'windows-1251', 'black_and_white': True})
        self.assertEqual(cli.find_cli(chosen['cli_path']), program)
        again = settings.config_widget()
        self.addCleanup(forget_settings)
        self.assertEqual((again.path.text(), again.code_page.currentData(), again.black_and_white.isChecked()),
                         (self.path('bin'), 'windows-1251', True))


def main():
    # calibre-debug runs this file in a namespace of its own, not as a
    # module unittest could find.
    loader = unittest.defaultTestLoader
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in globals().values()
                               if isinstance(case, type) and issubclass(case, unittest.TestCase))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


main()
