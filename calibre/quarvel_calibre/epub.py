# SPDX-License-Identifier: MIT
"""EPUB files between calibre and quarvel-cli.

calibre's book goes to `quarvel-cli create` as an EPUB; an RB book comes
back from `quarvel-cli convert` as one. Only writing calibre's book needs
calibre; the rest is free of it.
"""

import os
import posixpath
import zipfile
import xml.etree.ElementTree as ElementTree
from urllib.parse import unquote
from xml.sax.saxutils import quoteattr

from .cli import QuarvelError

CONTAINER = 'META-INF/container.xml'
NS = {
    'c': 'urn:oasis:names:tc:opendocument:xmlns:container',
    'opf': 'http://www.idpf.org/2007/opf',
    'dc': 'http://purl.org/dc/elements/1.1/',
}
DC = '{%s}' % NS['dc']
# An EPUB quarvel-cli writes from a book is bounded by the book (at most
# 1 GiB of output); these bound what the plugins read of one whatever it
# claims.
MAX_UNPACKED_BYTES = 2 << 30
MAX_PACKAGE_BYTES = 16 << 20
MAX_COVER_BYTES = 64 << 20
# Separates calibre's tags in the one genre an RB book has.
TAG_SEPARATOR = ', '


def is_safe_member(name):
    """True for a member name that stays inside the directory it is
    unpacked into: relative, no "..", no empty or odd component."""
    if not name or name.startswith('/') or '\\' in name or '\0' in name:
        return False
    parts = name.rstrip('/').split('/')
    return all(part not in ('', '.', '..') for part in parts)


def _read_member(archive, name, limit):
    try:
        info = archive.getinfo(name)
    except KeyError:
        raise QuarvelError('the EPUB quarvel-cli wrote has no "%s"' % name) from None
    if info.file_size > limit:
        raise QuarvelError('"%s" in the EPUB quarvel-cli wrote is larger than %d bytes' % (name, limit))
    with archive.open(info) as member:
        data = member.read(limit + 1)
    if len(data) > limit:
        raise QuarvelError('"%s" in the EPUB quarvel-cli wrote is larger than %d bytes' % (name, limit))
    return data


def _parse(data, what):
    try:
        return ElementTree.fromstring(data)
    except ElementTree.ParseError as e:
        raise QuarvelError('the %s of the EPUB quarvel-cli wrote is not well-formed: %s' % (what, e)) from None


def package_path(archive):
    """The member name of the package document the container names."""
    container = _parse(_read_member(archive, CONTAINER, MAX_PACKAGE_BYTES), 'container')
    rootfile = container.find('.//c:rootfile', NS)
    path = rootfile.get('full-path', '') if rootfile is not None else ''
    if not is_safe_member(path):
        raise QuarvelError('the EPUB quarvel-cli wrote names no package document')
    return path


def unpack(epub_path, directory):
    """Unpacks the EPUB at `epub_path` into `directory` (which must hold
    none of its names: nothing there is replaced or followed) and returns
    the path of its package document there.

    Raises QuarvelError, leaving what was unpacked so far, for a member name
    that would leave `directory` or an EPUB that unpacks to more than
    MAX_UNPACKED_BYTES.
    """
    with zipfile.ZipFile(epub_path) as archive:
        opf = package_path(archive)
        total = 0
        for info in archive.infolist():
            if not is_safe_member(info.filename):
                raise QuarvelError('the EPUB quarvel-cli wrote holds a file named "%s"' % info.filename)
            if info.is_dir():
                continue
            parts = info.filename.split('/')
            target = os.path.join(directory, *parts)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
            with os.fdopen(fd, 'wb') as out, archive.open(info) as member:
                while True:
                    chunk = member.read(1 << 20)
                    if not chunk:
                        break
                    total += len(chunk)
                    if total > MAX_UNPACKED_BYTES:
                        raise QuarvelError('the EPUB quarvel-cli wrote unpacks to more than %d bytes'
                                           % MAX_UNPACKED_BYTES)
                    out.write(chunk)
    return os.path.join(directory, *opf.split('/'))


def _texts(metadata, tag):
    return [' '.join((e.text or '').split()) for e in metadata.findall(tag, NS) if (e.text or '').strip()]


def read_package(epub_path):
    """What the package document of an EPUB quarvel-cli wrote says: a dict
    of `title` (str or None), `creators`, `subjects` (lists of str),
    `publisher` (str or None) and `cover` ((media type, bytes) or None, the
    item marked as the cover image)."""
    with zipfile.ZipFile(epub_path) as archive:
        opf = package_path(archive)
        package = _parse(_read_member(archive, opf, MAX_PACKAGE_BYTES), 'package document')
        metadata = package.find('opf:metadata', NS)
        if metadata is None:
            metadata = ElementTree.Element('metadata')
        titles = _texts(metadata, 'dc:title')
        publishers = _texts(metadata, 'dc:publisher')
        found = {
            'title': titles[0] if titles else None,
            'creators': _texts(metadata, 'dc:creator'),
            'subjects': _texts(metadata, 'dc:subject'),
            'publisher': publishers[0] if publishers else None,
            'cover': None,
        }
        for item in package.findall('opf:manifest/opf:item', NS):
            if 'cover-image' not in (item.get('properties') or '').split():
                continue
            href = unquote(item.get('href') or '')
            name = posixpath.normpath(posixpath.join(posixpath.dirname(opf), href))
            if is_safe_member(name):
                found['cover'] = (item.get('media-type') or '', _read_member(archive, name, MAX_COVER_BYTES))
            break
    return found


def _one_subject(package, namespaces):
    """Puts every dc:subject of an OPF tree into its first one: an RB book
    has one genre, and quarvel-cli takes the first subject for it."""
    metadata = package.find('{%s}metadata' % namespaces['opf'])
    if metadata is None:
        return
    subjects = metadata.findall(DC + 'subject')
    texts = [' '.join((s.text or '').split()) for s in subjects]
    texts = [t for t in texts if t]
    if len(subjects) < 2:
        return
    subjects[0].text = TAG_SEPARATOR.join(texts)
    for extra in subjects[1:]:
        metadata.remove(extra)


def _two_letter_languages(package, namespaces, to_two_letters):
    metadata = package.find('{%s}metadata' % namespaces['opf'])
    if metadata is None:
        return
    for language in metadata.findall(DC + 'language'):
        code = (language.text or '').strip()
        language.text = to_two_letters(code) or code


def write_oeb_as_epub(oeb, path, to_two_letters, log=None):
    """Writes calibre's book `oeb` (an OEBBook) as an EPUB file `path`, with
    calibre's metadata in its package document the way quarvel-cli reads
    it: the tags as one subject, languages as two-letter codes where they
    have one. Changes nothing in `oeb`. Files whose names would leave the
    book are left out, with a warning in `log`.
    """
    from lxml import etree
    from calibre.ebooks.oeb.base import OPF_MIME, NCX_MIME

    documents = oeb.to_opf2()
    opf_href, package = documents.pop(OPF_MIME)
    namespaces = {'opf': NS['opf']}
    _one_subject(package, namespaces)
    _two_letter_languages(package, namespaces, to_two_letters)
    members = [(opf_href, etree.tostring(package, encoding='utf-8', xml_declaration=True))]
    if NCX_MIME in documents:
        ncx_href, ncx = documents.pop(NCX_MIME)
        members.append((ncx_href, etree.tostring(ncx, encoding='utf-8', xml_declaration=True)))
    names = {n for n, _ in members}
    for item in oeb.manifest:
        name = unquote(item.href)
        if not is_safe_member(name):
            if log is not None:
                log.warn('Quarvel: "%s" is left out: its name leads outside the book' % item.href)
            continue
        if name in names:
            continue
        names.add(name)
        members.append((name, item.bytes_representation))
    container = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                 '<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
                 '<rootfiles><rootfile full-path=%s media-type="application/oebps-package+xml"/>'
                 '</rootfiles></container>\n') % quoteattr(opf_href)
    with zipfile.ZipFile(path, 'x', zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(zipfile.ZipInfo('mimetype'), 'application/epub+zip', compress_type=zipfile.ZIP_STORED)
        archive.writestr(CONTAINER, container)
        for name, data in members:
            archive.writestr(name, data)

