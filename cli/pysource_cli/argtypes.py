"""Argument types of the command-line clients: a number that is not one, is
not finite or is out of range is refused by argparse, a usage error of one
line, before any work is done."""
from __future__ import annotations

import argparse
import math
from collections.abc import Callable


def Number(low: float, high: float, unit: str) -> Callable[[str], float]:
    """An argparse type: a finite number of ``unit`` from ``low`` to ``high``."""
    def parse(text: str) -> float:
        try:
            value = float(text)
        except ValueError:
            value = math.nan
        if not (math.isfinite(value) and low <= value <= high):
            raise argparse.ArgumentTypeError(f'{text!r}: give a number of {unit} from '
                                             f'{_Shown(low)} to {_Shown(high)}')
        return value
    parse.__name__ = unit   # (argparse names the type in some of its messages)
    return parse


def _Shown(bound: float) -> str:
    return f'{bound:,.0f}' if float(bound).is_integer() else f'{bound:g}'
