# SPDX-License-Identifier: MIT
# Writes an RB book's metadata with quarvel-cli meta.
from calibre.customize import MetadataWriterPlugin

from .plugin import QuarvelPlugin


class QuarvelRBMetadataWriter(QuarvelPlugin, MetadataWriterPlugin):
    name = 'Quarvel RB metadata writer'
    description = 'Writes the title, authors, publisher, tags, ISBN and language of RB books with Quarvel'
    file_types = {'rb'}

    def set_metadata(self, stream, mi, type):
        from .actions import write_metadata
        write_metadata(stream, mi, self.apply_null)
