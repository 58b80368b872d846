# SPDX-License-Identifier: MIT
# The RB Output plugin: calibre's book written by quarvel-cli create.
from calibre.customize.conversion import OutputFormatPlugin

from .plugin import QuarvelPlugin


class QuarvelRBOutput(QuarvelPlugin, OutputFormatPlugin):
    name = 'Quarvel RB Output'
    description = 'Writes RB books for the reading devices with Quarvel (quarvel-cli create)'
    file_type = 'rb'
    commit_name = 'quarvel_rb_output'

    def convert(self, oeb_book, output, input_plugin, opts, log):
        from .actions import write_rb
        from .plugin import conversion_failure
        with conversion_failure('Quarvel could not write the RB book'):
            write_rb(oeb_book, output, log)
