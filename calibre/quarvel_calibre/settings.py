# SPDX-License-Identifier: MIT
"""The settings the four Quarvel plugins share, and the widget that edits
them (Preferences > Plugins > Customize plugin)."""

# The code pages quarvel-cli writes books in; AUTOMATIC picks one from the
# book's language.
AUTOMATIC = 'automatic'
CODE_PAGES = (
    (AUTOMATIC, 'By the book\'s language (windows-1251 for Cyrillic, else windows-1252)'),
    ('windows-1252', 'windows-1252 (Western European)'),
    ('windows-1251', 'windows-1251 (Cyrillic)'),
    ('iso-8859-1', 'ISO-8859-1 (Latin-1)'),
)
# Languages written in Cyrillic that windows-1251 covers.
CYRILLIC_LANGUAGES = frozenset({'ru', 'uk', 'be', 'bg', 'mk', 'sr'})
DEFAULTS = {'cli_path': '', 'code_page': AUTOMATIC, 'black_and_white': False}


def _prefs():
    from calibre.utils.config import JSONConfig
    prefs = JSONConfig('plugins/Quarvel')
    prefs.defaults.update(DEFAULTS)
    return prefs


def current():
    """The settings as a dict of DEFAULTS' keys, each of its kind: a value
    of another kind in the settings file (edited by hand) counts as the
    default."""
    prefs = _prefs()
    found = {key: prefs[key] for key in DEFAULTS}
    for key, default in DEFAULTS.items():
        if not isinstance(found[key], type(default)):
            found[key] = default
    if found['code_page'] not in dict(CODE_PAGES):
        found['code_page'] = AUTOMATIC
    return found


def code_page_for(setting, language):
    """The code page to write a book in: `setting` unless it is AUTOMATIC,
    then windows-1251 for a book in a Cyrillic language (two-letter
    `language`, region ignored) and windows-1252 for any other."""
    if setting != AUTOMATIC:
        return setting
    base = (language or '').lower().replace('_', '-').split('-')[0]
    return 'windows-1251' if base in CYRILLIC_LANGUAGES else 'windows-1252'


def config_widget():
    from qt.core import QCheckBox, QComboBox, QFileDialog, QFormLayout, QHBoxLayout, QLabel, QLineEdit, \
        QPushButton, QWidget

    class SettingsWidget(QWidget):

        def __init__(self):
            QWidget.__init__(self)
            settings = current()
            layout = QFormLayout(self)
            self.path = QLineEdit(settings['cli_path'], self)
            self.path.setPlaceholderText('quarvel-cli on the PATH')
            self.path.setToolTip('The quarvel-cli program, or the folder that holds it. '
                                 'Empty: the one on the PATH.')
            browse = QPushButton('Choose…', self)
            browse.clicked.connect(self.choose)
            self.path.setMinimumWidth(self.path.fontMetrics().averageCharWidth() * 48)
            row = QHBoxLayout()
            row.addWidget(self.path)
            row.addWidget(browse)
            label = QLabel('&Program (quarvel-cli):', self)
            label.setBuddy(self.path)
            layout.addRow(label, row)
            self.code_page = QComboBox(self)
            for value, text in CODE_PAGES:
                self.code_page.addItem(text, value)
            index = self.code_page.findData(settings['code_page'])
            self.code_page.setCurrentIndex(max(index, 0))
            layout.addRow('&Code page of RB books:', self.code_page)
            self.black_and_white = QCheckBox('Pictures in &black and white, for the first devices', self)
            self.black_and_white.setChecked(bool(settings['black_and_white']))
            layout.addRow('', self.black_and_white)
            note = QLabel('These settings are shared by the RB input, output and metadata plugins of Quarvel.', self)
            note.setWordWrap(True)
            layout.addRow(note)

        def choose(self):
            path, _ = QFileDialog.getOpenFileName(self, 'quarvel-cli', self.path.text() or '/usr/bin')
            if path:
                self.path.setText(path)

        def validate(self):
            # A wrong path is said now, not at the next conversion.
            from calibre.gui2 import error_dialog
            from .cli import QuarvelError, find_cli
            path = self.path.text().strip()
            if not path:
                return True
            try:
                find_cli(path)
            except QuarvelError as e:
                error_dialog(self, 'Quarvel', str(e), show=True)
                return False
            return True

        def save_settings(self):
            prefs = _prefs()
            prefs['cli_path'] = self.path.text().strip()
            prefs['code_page'] = self.code_page.currentData() or AUTOMATIC
            prefs['black_and_white'] = self.black_and_white.isChecked()

    return SettingsWidget()

