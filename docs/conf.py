"""The API reference of corvanta.sdk: pip install '.[docs]', then python -m sphinx -b html docs build/docs.

Sphinx documents an extension module from the .pyi stub beside it; the stubs carry the modules' docstrings
and defaults, so the pages say what help() says at run time.
"""
import typing

project = "Corvanta SDK"
# napoleon reads the Args: sections of the Nexalon client's docstrings.
extensions = ["sphinx.ext.autodoc", "sphinx.ext.autosummary", "sphinx.ext.napoleon"]

# A page per module: its classes and functions listed, then each documented with its members.
autosummary_generate = True
autodoc_default_options = {"members": True, "undoc-members": True, "show-inheritance": True}
# Signatures as the functions show them at run time: names and defaults. The stubs' annotations are
# mostly Any, which says nothing.
autodoc_typehints = "none"
# Importing the bulk import's __main__ runs the program.
autosummary_mock_imports = ["corvanta.sdk.examples.dredge.__main__"]


def _code_only(app, what, name, obj, skip, options):
    # Constants may hold values from the environment (vg_api's credentials), and the stubs declare the
    # instance attributes that the classes themselves do not hold: the pages document code.
    if not (callable(obj) or isinstance(obj, property)):
        return True
    return None


def _classes_as_bases(app, name, obj, options, bases):
    # A stub gives a generic base its type arguments (Mapping[Any, Any]) for type checkers; the page
    # names the class, as the runtime does.
    bases[:] = [typing.get_origin(base) or base for base in bases]


def setup(app):
    app.connect("autodoc-skip-member", _code_only)
    app.connect("autodoc-process-bases", _classes_as_bases)
