# SPDX-License-Identifier: MIT
# Reads an RB book's metadata and cover with quarvel-cli.
from calibre.customize import MetadataReaderPlugin

from .plugin import QuarvelPlugin


class QuarvelRBMetadataReader(QuarvelPlugin, MetadataReaderPlugin):
    name = 'Quarvel RB metadata reader'
    description = 'Reads the title, authors, publisher, tags, ISBN, language, date and cover of RB books with Quarvel'
    file_types = {'rb'}

    def get_metadata(self, stream, type):
        from .actions import read_metadata
        return read_metadata(stream)
