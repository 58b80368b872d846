# SPDX-License-Identifier: MIT
# Writes an RB book's metadata with quarvel-cli meta.
from calibre.customize import MetadataWriterPlugin

from .about import PRIORITY, VERSION
from .settings import Configurable


class QuarvelRBMetadataWriter(Configurable, MetadataWriterPlugin):
    name = 'Quarvel RB metadata writer'
    author = 'the Quarvel developers'
    description = 'Writes the title, authors, publisher, tags, ISBN and language of RB books with Quarvel'
    file_types = {'rb'}
    version = VERSION
    supported_platforms = ['linux']
    minimum_calibre_version = (6, 0, 0)
    priority = PRIORITY

    def set_metadata(self, stream, mi, type):
        from .actions import write_metadata
        write_metadata(stream, mi, self.apply_null)
