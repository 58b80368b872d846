# SPDX-License-Identifier: MIT
# The code the Quarvel calibre plugins share; each plugin's ZIP file holds
# these modules beside its own __init__.py.
