# SPDX-License-Identifier: MIT
# The RB Input plugin: an RB book converted by quarvel-cli convert, whose
# EPUB calibre's pipeline takes from there.
from calibre.customize.conversion import InputFormatPlugin

from .about import PRIORITY, VERSION
from .settings import Configurable


class QuarvelRBInput(Configurable, InputFormatPlugin):
    name = 'Quarvel RB Input'
    author = 'the Quarvel developers'
    description = 'Reads RB books with Quarvel (quarvel-cli convert)'
    file_types = {'rb'}
    version = VERSION
    supported_platforms = ['linux']
    minimum_calibre_version = (6, 0, 0)
    priority = PRIORITY
    commit_name = 'quarvel_rb_input'

    def convert(self, stream, options, file_ext, log, accelerators):
        import os
        from calibre.ebooks.conversion import ConversionUserFeedBack
        from .actions import read_rb
        from .cli import QuarvelError
        try:
            # calibre runs an input plugin in the directory its output
            # belongs in.
            return read_rb(stream, options, log, os.getcwd())
        except QuarvelError as e:
            raise ConversionUserFeedBack('Quarvel could not read the RB book', str(e), level='error') from None
