"""Self time per category, on a clock that moves only when told to."""
from ostrelutils import timeaccount


def test_an_entry_point_timed_within_a_category_is_its_callers_time_elsewhere(monkeypatch):
    now = [0.0]
    monkeypatch.setattr(timeaccount, '_kNow', lambda: now[0])
    account = timeaccount.CTimeAccount()

    def Lookup():
        now[0] += 10

    lookup = account.Wrap(Lookup, 'cache', within=('coordinator',))
    every_call = account.Wrap(Lookup, 'cache, always')

    def Scanner(*fns):
        now[0] += 1
        for fn in fns:
            fn()

    scanner = account.Wrap(Scanner, 'scanner', within=('coordinator',))

    def Coordinator(*fns):
        now[0] += 100
        for fn in fns:
            fn()

    coordinator = account.Wrap(Coordinator, 'coordinator')
    coordinator(lookup, lambda: scanner(lookup, lookup, every_call))
    assert account.fSeconds == {'coordinator': 100, 'cache': 10, 'scanner': 21,
                                'cache, always': 10}
    assert account.fCalls == {'coordinator': 1, 'cache': 1, 'scanner': 1, 'cache, always': 1}
    lookup()   # outside everything: timed
    assert (account.Seconds('cache'), account.Calls('cache')) == (20, 2)
