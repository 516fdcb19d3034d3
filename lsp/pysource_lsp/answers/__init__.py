"""What the engine answers about a position in a file, for any front end.

Plain functions over a running application (``hostapp.CApplication`` with its
coordinator attached) that know nothing of the editor protocol: ``./run query``
and the language server both call them.  Lines are 0-based, columns count code
points.  An answer about a position first asks the coordinator to scan the
scope there now, before a deadline (``TryToScanNow``), then reads the
information cache; it never waits for the background queue, so it may be
partial while the project is still being scanned.  A file's outline, and an
open document's entries in the symbol index, come from the file's parse
instead: whole at once.

    scopes       the cache's scopes of a file, scanning one now
    positions    names and words in a file's text
    outline      a file's classes and defs (document symbols)
    resolve      what a name resolves to (hover), where that is defined
    signatures   a definition's header and docstring as written, where it is
    completion   names visible at a position, members after a dot
    symbolindex  the workspace-symbol index
    references   references, highlights and renames, from the reverse index
    callhierarchy  callers and callees, from the reverse index
    implementations  type definitions (from the inferencer's resolutions)
    signaturehelp  the signature of the call being typed
    ranges       folding and selection ranges, from the parse
    inlayhints   types of names assigned and parameters of arguments, shown in the line
    semantictokens  what each name of a file is (module, class, method, ...), for colours
    imports      whether an import is found
    diagnostics  an open document's problems checked now, the project's from the index
    importfix    quick fixes importing an undefined name, and where the import goes
    recent       what was made from the last few files, kept while they are the same
"""
from .callhierarchy import CCallItem
from .completion import CItem, Completion, CompletionItems, ItemDoc
from .outline import CSymbol, DocumentSymbols
from .references import CRef, CRefusal, CTarget
from .resolve import CHover, Definition, DefinitionOf, Hover, Kinds, ResolveInstanceName
from .scopes import Current, Defs, OneAnswer, ScanNow, SourceLines, kDefaultBudget
from .symbolindex import CSymbolIndex

__all__ = [
           'CCallItem',
           'CHover',
           'CItem',
           'CRef',
           'CRefusal',
           'CSymbol',
           'CSymbolIndex',
           'CTarget',
           'Completion',
           'CompletionItems',
           'Current',
           'Definition',
           'DefinitionOf',
           'Defs',
           'DocumentSymbols',
           'Hover',
           'ItemDoc',
           'Kinds',
           'OneAnswer',
           'ResolveInstanceName',
           'ScanNow',
           'SourceLines',
           'kDefaultBudget',
]
