# SPDX-License-Identifier: MIT
# Reads an RB book's metadata and cover with quarvel-cli.
from calibre.customize import MetadataReaderPlugin

from .about import PRIORITY, VERSION
from .settings import Configurable


class QuarvelRBMetadataReader(Configurable, MetadataReaderPlugin):
    name = 'Quarvel RB metadata reader'
    author = 'the Quarvel developers'
    description = 'Reads the title, authors, publisher, tags, ISBN, language, date and cover of RB books with Quarvel'
    file_types = {'rb'}
    version = VERSION
    supported_platforms = ['linux']
    minimum_calibre_version = (6, 0, 0)
    priority = PRIORITY

    def get_metadata(self, stream, type):
        from .actions import read_metadata
        return read_metadata(stream)
