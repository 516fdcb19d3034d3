"""The figures of each run, their medians over the repetitions, the table and
the goals (``Report``)."""
from __future__ import annotations

import json
import math
import re
import statistics
from pathlib import Path
from typing import Any

from rich.console import Console
from rich.table import Table

from .workload import CNormaliser, kKinds

console = Console(width=160)

kGroups = ('pass 1', 'during', 'after')

def Percentile(values: list[float], q: float) -> float | None:
    if not values:
        return None
    s = sorted(values)
    return s[min(len(s) - 1, round(q / 100 * (len(s) - 1)))]


def Phases(recs: list[dict], analysis: Any) -> dict[str, list[dict]]:
    """The requests of each latency group.

    pass 1: every request of the first pass, from ``initialized`` on (every server);
    during: sent before the background analysis was complete (servers that report one);
    after:  sent once it was complete; for a server without a background analysis, the
            second pass (the same requests again, right after the first)."""
    reqs = [r for r in recs if r['kind'] != 'didOpen']
    out = {'pass 1': [r for r in reqs if r['pass'] == 1], 'during': [], 'after': []}
    if isinstance(analysis, (int, float)):
        out['during'] = [r for r in reqs if r['sent'] < analysis]
        out['after'] = [r for r in reqs if r['sent'] >= analysis]
    elif isinstance(analysis, str) and analysis.startswith('not complete'):
        out['during'] = reqs
    else:
        out['after'] = [r for r in reqs if r['pass'] == 2]
    return out


def Latencies(sel: list[dict], kind: str) -> list[float]:
    """Answered requests' ms; a timed-out one as infinite (its latency is over the bound)."""
    return [r['ms'] if r['status'] in ('ok', 'malformed') else math.inf
            for r in sel if r['kind'] == kind and r['status'] != 'error']


def Figures(cold: dict, warm: dict, files: list[dict], norm: CNormaliser) -> dict:
    fig: dict[str, Any] = {'fault': cold.get('fault') or None, 'ended': cold.get('ended'),
                           'warm ended': warm.get('ended'), 'warm fault': warm.get('fault'),
                           'exit s': cold.get('exit s'), 'warm exit s': warm.get('exit s')}
    fig['first answer s'] = cold.get('first')
    fig['first answer after didOpen s'] = cold.get('first after open')
    fig['analysis s'] = cold.get('analysis')
    recs = [r for r in cold.get('records', []) if r['kind'] != 'didOpen']
    phases = Phases(cold.get('records', []), cold.get('analysis'))
    for group in kGroups:
        fig[f'requests {group}'] = len(phases[group])
        for kind in kKinds + ('workspaceSymbol',):
            ms = Latencies(phases[group], kind)
            for q in (50, 95, 99):
                fig[f'{kind} p{q} {group} ms'] = Percentile(ms, q)
    fig['requests'] = len(recs)
    fig['empty share'] = sum(r['empty'] for r in recs) / len(recs) if recs else None
    fig['malformed'] = sum(r['status'] == 'malformed' for r in recs)
    fig['timeouts'] = sum(r['status'] in ('timeout', 'exited') for r in recs)
    errors = [r['error'] for r in recs if r['status'] == 'error']
    fig['errors'] = len(errors)
    fig['error sample'] = errors[0] if errors else None
    ws = [r for r in recs if r['kind'] == 'workspaceSymbol' and r['status'] == 'ok']
    fig['workspace/symbol results'] = statistics.median(r['count'] for r in ws) if ws else None
    fig['peak MB'] = max(cold.get('peak', 0), warm.get('peak', 0)) / 2**20
    fig['warm first answer s'] = warm.get('first')
    fig['warm first answer after didOpen s'] = warm.get('first after open')
    fig['warm analysis s'] = warm.get('analysis')
    last = max((r['pass'] for r in recs), default=1)
    defs = [r for r in recs if r['kind'] == 'definition' and r['pass'] == last]
    right, answers = 0, {}
    for r in defs:
        site = files[r['file']]['sites'][r['site']]
        want = (norm(site['target']), site['target_line'])
        got = [(norm(u), line) for u, line in r['locations']]
        answers[(r['file'], r['site'])] = got[0] if got else None
        right += want in got[:1]
    fig['definition right share'] = right / len(defs) if defs else None
    fig['_definitions'] = answers
    return fig


def Fmt(v: Any) -> str:
    if v is None:
        return '-'
    if isinstance(v, str):
        return v
    if isinstance(v, float):
        if math.isinf(v):
            return 't/o'
        return f'{v:.0f}' if abs(v) >= 100 else f'{v:.3g}'
    return str(v)


def Numbers(values: list[Any]) -> list[float]:
    return [v for v in values if isinstance(v, (int, float)) and not isinstance(v, bool)]


def Summary(values: list[Any], share: bool = False) -> str:
    """Median over the repetitions, [range] when they differ, and what the others were."""
    nums = Numbers(values)
    if not nums:
        texts = sorted({str(v) for v in values if v is not None})
        return '; '.join(texts) if texts else '-'
    f = (lambda x: f'{x:.0%}') if share else Fmt
    out = f(statistics.median(nums))
    if len(nums) > 1 and min(nums) != max(nums):
        out += f' [{f(min(nums))}–{f(max(nums))}]'
    if len(nums) < len(values):
        out += f' ({len(values) - len(nums)} runs: ' + '; '.join(
            sorted({str(v) for v in values if v not in nums})) + ')'
    return out


def Triple(runs: list[dict], key: str) -> str:
    """p50 / p95 / p99 of ``key`` (with ``{q}`` in it): medians, then the ranges."""
    meds, ranges = [], []
    for q in (50, 95, 99):
        nums = Numbers([f.get(key.format(q=q)) for f in runs])
        meds.append(Fmt(statistics.median(nums)) if nums else '-')
        ranges.append(f'{Fmt(min(nums))}–{Fmt(max(nums))}' if nums else '-')
    if all(m == '-' for m in meds):
        return '-'
    out = ' / '.join(meds)
    if len(runs) > 1 and any(r.split('–')[0] != r.split('–')[-1] for r in ranges):
        out += ' [' + ' / '.join(ranges) + ']'
    return out


def Rows(raw: dict[str, list[dict]]) -> list[tuple[str, list[str]]]:
    names = list(raw)
    rows: list[tuple[str, list[str]]] = []

    def Plain_(key: str, share: bool = False) -> None:
        rows.append((key, [Summary([f.get(key) for f in raw[n]], share) for n in names]))

    for key in ('fault', 'ended', 'exit s', 'warm fault', 'warm ended', 'warm exit s',
                'first answer s',
                'first answer after didOpen s', 'analysis s'):
        Plain_(key)
    for group in kGroups:
        for kind in kKinds + ('workspaceSymbol',):
            rows.append((f'{kind} {group} ms p50/p95/p99',
                         [Triple(raw[n], f'{kind} p{{q}} {group} ms') for n in names]))
    rows.append(('requests pass 1 / during / after', [' / '.join(
        Summary([f.get(f'requests {g}') for f in raw[n]]) for g in kGroups) for n in names]))
    for key in ('requests', 'empty share', 'malformed', 'timeouts', 'errors', 'error sample',
                'workspace/symbol results', 'peak MB', 'warm first answer s',
                'warm first answer after didOpen s', 'warm analysis s',
                'definition right share'):
        Plain_(key, share='share' in key)
    return [(k, cells) for k, cells in rows if any(c != '-' for c in cells)]


def Goals(raw: dict[str, list[dict]]) -> list[str]:
    def med(name, key):
        vals = Numbers([f.get(key) for f in raw.get(name, [])])
        return statistics.median(vals) if vals else None

    lines: list[str] = []
    if 'ours' not in raw:
        return lines
    peers = [n for n in raw if not n.startswith('ours')]
    lat_keys = [k for k in raw['ours'][0] if re.match(r'.* p\d\d .* ms$', k)]
    worse, compared = [], 0
    for k in lat_keys:
        o = med('ours', k)
        for p in peers:
            v = med(p, k)
            if o is not None and v is not None:
                compared += 1
                if o >= v:
                    worse.append(f'{k} vs {p} ({Fmt(o)} vs {Fmt(v)})')
    lines.append(('not measured' if not compared else 'met' if not worse else 'not met') +
                 ': every latency percentile below every peer\'s, group for group '
                 f'({compared} compared, {len(worse)} not' + (': ' if worse else '') +
                 ', '.join(worse[:6]) + (' ...' if len(worse) > 6 else '') + ')')
    fo, first, done = (med('ours', 'first answer after didOpen s'), med('ours', 'first answer s'),
                       med('ours', 'analysis s'))
    during = first is not None and (done is None or first < done)
    lines.append(f'{"met" if fo is not None and fo < 0.1 and during else "not met"}: first '
                 f'answer within 100 ms of didOpen while the analysis runs ({Fmt(fo)} s'
                 f'{"" if during else ", not during the analysis"}; the first request goes '
                 'out one 1/rate step after didOpen)')
    for kind in ('hover', 'definition'):
        v = med('ours', f'{kind} p99 during ms')
        lines.append(f'{"met" if v is not None and v < 50 else "not met"}: {kind} p99 during '
                     f'background analysis under 50 ms ({Fmt(v)} ms)')
    v = max([x for x in (med('ours', 'workspaceSymbol p99 during ms'),
                         med('ours', 'workspaceSymbol p99 after ms')) if x is not None], default=None)
    lines.append(f'{"met" if v is not None and v < 50 else "not met"}: workspace/symbol under '
                 f'50 ms ({Fmt(v)} ms, p99 of during and after)')
    v = med('ours', 'warm analysis s')
    lines.append(f'{"met" if v is not None and v < 5 else "not met"}: warm restart to analysis '
                 f'complete under 5 s ({Fmt(v)} s)')
    o, b = med('ours', 'peak MB'), med('basedpyright-ws', 'peak MB')
    lines.append(f'{"met" if o is not None and b is not None and o < b else "not met"}: peak '
                 f'memory below basedpyright-ws ({Fmt(o)} MB vs {Fmt(b)} MB)')
    v = med('ours', 'definition right share')
    lines.append(f'{"met" if v is not None and v >= 0.9 else "not met"}: definitions right on '
                 f'at least 90% of the sites ({v:.0%})' if v is not None else
                 'not met: definitions right on at least 90% (no answers)')
    return lines


def Report(raw, extra, files, versions, load, args, count, norm) -> None:
    title = (f'bench lsp: {count} files, {len(files)} opened x {args.sites} sites, '
             f'{args.rate:g} req/s, medians over {args.repeat} [range]')
    rows = Rows(raw)
    table = Table(title=title)
    table.add_column('figure')
    for name in raw:
        table.add_column(name)
    for key, cells in rows:
        table.add_row(key, *cells)
    console.print(table)
    console.print('[dim]pass 1: every request of the first pass; during: sent before the '
                  'background analysis was complete (servers that report one); after: sent '
                  'once it was, or for jedi-ls and pylsp (no background analysis) the second '
                  'pass; t/o: over --request-timeout[/]')
    # agreement of ours with jedi-ls on the same sites, the last repetition
    agree = None
    if 'ours' in extra and 'jedi-ls' in extra:
        o, j = extra['ours'][-1], extra['jedi-ls'][-1]
        both = [k for k in o if k in j]
        same = [k for k in both if o[k] == j[k]]
        agree = {'sites': len(both), 'agree': len(same), 'disagreements': [
            {'site': f'{norm(files[k[0]]["path"])}:{files[k[0]]["sites"][k[1]]["line"] + 1} '
                     f'{files[k[0]]["sites"][k[1]]["name"]}',
             'ast': f'{norm(files[k[0]]["sites"][k[1]]["target"])}:'
                    f'{files[k[0]]["sites"][k[1]]["target_line"] + 1}',
             'ours': o[k] and f'{o[k][0]}:{o[k][1] + 1}', 'jedi-ls': j[k] and f'{j[k][0]}:{j[k][1] + 1}'}
            for k in both if o[k] != j[k]][:6]}
        console.print(f'definitions: ours agrees with jedi-ls on {len(same)} of {len(both)} sites')
        for d in agree['disagreements']:
            console.print(f'  {d["site"]}: ast {d["ast"]}, ours {d["ours"]}, jedi-ls {d["jedi-ls"]}')
    goals = Goals(raw)
    for g in goals:
        console.print(('[green]' if g.startswith('met') else '[red]') + g + '[/]')
    console.print('versions: ' + ', '.join(f'{k} {v}' for k, v in versions.items()))
    console.print('load average before / after: ' + ' / '.join(
        ' '.join(f'{x:.2f}' for x in la) for la in load))
    if args.markdown:
        md = [f'{title}', '', '| figure | ' + ' | '.join(raw) + ' |',
              '|---' * (len(raw) + 1) + '|']
        md += ['| ' + ' | '.join([key, *cells]) + ' |' for key, cells in rows]
        Path(args.markdown).write_text('\n'.join(md) + '\n')
    if args.json:
        Path(args.json).write_text(json.dumps({
            'figures': raw, 'table': {k: dict(zip(raw, c)) for k, c in rows},
            'agreement': agree, 'goals': goals, 'versions': versions, 'load': load,
            'files': files, 'args': vars(args)}, indent=1, default=str))
