"""The server's scheduler: which background step runs next, and that messages
in hand hold every kind back, but not for good."""
import asyncio

from guiutils import ostrelgtk
from pysource_lsp.server import scheduler
from pysource_lsp.server.scheduler import CScheduler, Event


async def Turns(n):
    for _ in range(n):
        await asyncio.sleep(0)


def test_kinds_take_turns_and_messages_hold_them_back_for_a_while(monkeypatch):
    monkeypatch.setattr(scheduler, 'kHeldTurns', 4)
    ran = []
    ostrelgtk.idle_add(lambda: ran.append('host') or True)  # a queue that never drains
    arrived = [False]
    sched = CScheduler(lambda: arrived[0])
    left = {'listing': 2}

    def listing(_deadline):
        ran.append('listing')
        left['listing'] -= 1
        return left['listing'] > 0

    sched.Add(Event.LISTING, listing)
    sched.Add(Event.INDEX, lambda _deadline: ran.append('index') or True)

    async def main():
        sched.handle_event(Event.INDEX)
        sched.handle_event(Event.LISTING)
        await Turns(30)
        # each ready kind in turn, whatever the order the events came in; the
        # listing leaves the rotation once it says it is done
        assert ran[:8] == ['host', 'listing', 'index', 'host', 'listing', 'index', 'host',
                           'index']
        # input has arrived: nothing runs for kHeldTurns turns, then one step
        arrived[0] = True
        await Turns(1)
        before = len(ran)
        await Turns(scheduler.kHeldTurns - 1)
        assert len(ran) == before
        await Turns(3)
        assert len(ran) == before + 1
        # a message in hand holds the steps back as input does, until answered
        arrived[0] = False
        await Turns(2)
        sched.Received()
        await Turns(1)
        before = len(ran)
        await Turns(scheduler.kHeldTurns - 1)
        assert len(ran) == before
        sched.Answered()
        await Turns(8)
        assert len(ran) > before + 2
        sched.Stop()
        await Turns(2)
        stopped = len(ran)
        sched.handle_event(Event.INDEX)
        await Turns(10)
        assert len(ran) == stopped
    asyncio.run(main())


def test_with_nothing_ready_it_sleeps_until_the_host_timeout_is_due():
    ran = []
    sched = CScheduler(lambda: False)
    sched.Add(Event.INDEX, lambda _deadline: ran.append('index') or False)

    async def main():
        sched.handle_event(Event.INDEX)
        await Turns(5)
        assert ran == ['index']  # done: not run again until asked
        ostrelgtk.timeout_add(30, lambda: ran.append('timeout') or False)
        sched.handle_event(Event.HOST)
        await Turns(5)
        assert ran == ['index']
        await asyncio.sleep(0.1)
        assert ran == ['index', 'timeout']
        sched.Stop()
    asyncio.run(main())
