# SPDX-License-Identifier: MIT
"""What the four plugin classes share."""

from contextlib import contextmanager

from .about import PRIORITY, VERSION
from .cli import QuarvelError
from .settings import config_widget


class QuarvelPlugin:
    """Mixed in before calibre's plugin class: the plugins' common
    attributes, and the shared settings widget instead of calibre's line of
    text."""
    author = 'the Quarvel developers'
    version = VERSION
    # quarvel-cli and the file handling here are tried on Linux alone.
    supported_platforms = ['linux']
    minimum_calibre_version = (6, 0, 0)
    priority = PRIORITY

    def is_customizable(self):
        return True

    def config_widget(self):
        return config_widget()

    def save_settings(self, widget):
        widget.save_settings()


@contextmanager
def conversion_failure(title):
    """Turns Quarvel's failure, or a file the plugin could not write (a full
    disk), into the one calibre shows a person: `title` and the reason,
    without a traceback."""
    from calibre.ebooks.conversion import ConversionUserFeedBack
    try:
        yield
    except QuarvelError as e:
        raise ConversionUserFeedBack(title, str(e), level='error') from None
    except OSError as e:
        reason = '%s: %s' % (e.filename, e.strerror) if e.filename else (e.strerror or str(e))
        raise ConversionUserFeedBack(title, reason, level='error') from None
