# SPDX-License-Identifier: MIT
# The RB Output plugin: calibre's book written by quarvel-cli create.
from calibre.customize.conversion import OutputFormatPlugin

from .about import PRIORITY, VERSION
from .settings import Configurable


class QuarvelRBOutput(Configurable, OutputFormatPlugin):
    name = 'Quarvel RB Output'
    author = 'the Quarvel developers'
    description = 'Writes RB books for the reading devices with Quarvel (quarvel-cli create)'
    file_type = 'rb'
    version = VERSION
    supported_platforms = ['linux']
    minimum_calibre_version = (6, 0, 0)
    priority = PRIORITY
    commit_name = 'quarvel_rb_output'

    def convert(self, oeb_book, output, input_plugin, opts, log):
        from calibre.ebooks.conversion import ConversionUserFeedBack
        from .actions import write_rb
        from .cli import QuarvelError
        try:
            write_rb(oeb_book, output, log)
        except QuarvelError as e:
            raise ConversionUserFeedBack('Quarvel could not write the RB book', str(e), level='error') from None
