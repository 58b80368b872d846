# SPDX-License-Identifier: MIT
# The RB Input plugin: an RB book converted by quarvel-cli convert, whose
# EPUB calibre's pipeline takes from there.
from calibre.customize.conversion import InputFormatPlugin

from .plugin import QuarvelPlugin


class QuarvelRBInput(QuarvelPlugin, InputFormatPlugin):
    name = 'Quarvel RB Input'
    description = 'Reads RB books with Quarvel (quarvel-cli convert)'
    file_types = {'rb'}
    commit_name = 'quarvel_rb_input'

    def convert(self, stream, options, file_ext, log, accelerators):
        import os
        from .actions import read_rb
        from .plugin import conversion_failure
        with conversion_failure('Quarvel could not read the RB book'):
            # calibre runs an input plugin in the directory its output
            # belongs in.
            return read_rb(stream, options, log, os.getcwd())
