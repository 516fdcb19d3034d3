"""The host of the idle-loop benchmark (bench_idle.py): lean collaborators that do
nothing, scanners whose `Scan` reports finished at once, and one coordinator over
them with a workload queued.  bench_idle times the coordinator on this host and
records the calls it makes into it."""
import time

import singleton
from guiutils import ostrelgtk
from ostrelbase import destroyable, location
from pysource_devkit.doubles import FakeGuiMgr, FakeLocationDataCache

from pysource import _fastaccess, inferenceengine, scancoordinator, scopeinfo, scopescanner

kPrimary = 'primary'
kDerived = 'derived'
kAllDone = 'primary derived'
kFinished = scopescanner.kFinishedScanning

# None of the files is remote; the queue asks this for every added pair.  Membership
# in an empty set is a C-level call answering False, about the host's own cost.
location.IsAsyncInspectLocation = frozenset().__contains__

_now = time.time


class BenchLoc(str):
    """A local file: a path string (C-level hash and compare) with its URL."""

    def __init__(self, path):
        self.fUrl = path

    def GetParentDir(self):
        return kDir


kDir = BenchLoc('/home/dev/project')


# ---- collaborators that do nothing -------------------------------------------------------

class NullLog:
    fOutputFile = None  # logging off, as in a normal session

    def __init__(self, category):
        pass

    def __call__(self, *args):
        pass


class LocCache:
    def GetBuiltinLoc(self):
        return kDir

    def WantDerivedInfo(self, loc):
        return True


class InfoCache(scopeinfo.CInfoCache):
    def __init__(self):
        super().__init__(kPrimary, kDerived, loc_cache=LocCache())
        self.fAllDone = False

    def GetDiskMTime(self, loc):
        return 100.0

    def GetScansDoneForMultipleFiles(self, mtime_dict):
        if self.fAllDone:
            return dict.fromkeys(mtime_dict, kAllDone)
        return {}

    def GetAllImports(self, loc_list):
        return ()

    def FinishedWithScans(self, loc, scope_name, scan_name):
        pass

    def Trim(self):
        pass

    def WriteToDatabase(self):
        pass


class ModFileCache(destroyable.CDestroyable):
    def __init__(self):
        super().__init__(('suspend', 'unsuspend'))


class Factory(destroyable.CDestroyable):
    def __init__(self):
        super().__init__(('import-resolution-changed',))
        self._fModFileCache = ModFileCache()

    def FindBuiltinMod(self):
        return None

    def GetSecondaryLocations(self, loc):
        return None

    def _destroy_impl(self):
        self._fModFileCache.destroy()


class CacheMgr:
    def DoesCacheBufferExist(self, loc, loaded_only=True):
        return None

    def GetAnalysis(self, loc, create):
        return None

    def _ClearEOLBlindCacheAndScans(self):
        pass


class SavableMgr(destroyable.CDestroyable):
    def __init__(self):
        super().__init__(('external-files-changed',))


class PyConfig:
    def __init__(self):
        self.python_path_locs = [kDir]


class AnaMgr:
    def __init__(self):
        self.fPrimaryScanName = kPrimary
        self.fDerivedScanName = kDerived
        self.fInfoCache = InfoCache()
        self.fInferenceEngine = None
        self.fLocationDataCache = FakeLocationDataCache()
        self.fAnalysisFactory = Factory()
        self.fPyConfig = PyConfig()
        self.fHelperProcessProxy = None
        self._fHelperProcessSupport = None


# ---- scanners that finish at once ---------------------------------------------------------

class Overrun:
    """The latest Scan call relative to its deadline, and the last deadline seen."""

    worst_call = float('-inf')
    last_end = None
    scans = 0


def _scan(self, end_time):
    Overrun.worst_call = max(Overrun.worst_call, _now() - end_time)
    Overrun.last_end = end_time
    Overrun.scans += 1
    return kFinished


class WholeFilePrimaryScanner(destroyable.CDestroyable):
    def __init__(self, loc, scan_name, *, incomplete_scope_set, log):
        destroyable.CDestroyable.__init__(self, ('scan-state-changed',))

    Scan = _scan


class WholeFileSecondaryScanner(scopescanner.CScanner):
    def __init__(self, loc, scan_name, log, /):
        destroyable.CDestroyable.__init__(self, ('scan-state-changed',))

    Scan = _scan

    def _destroy_impl(self):
        pass


class Setup:
    """Installs the doubles for the life of the benchmark."""

    def __init__(self):
        self.fSaved = [(_fastaccess, 'CLogger', _fastaccess.CLogger),
                       (scopescanner, 'CWholeFilePrimaryScanner',
                        scopescanner.CWholeFilePrimaryScanner),
                       (scopescanner, 'CWholeFileSecondaryScanner',
                        scopescanner.CWholeFileSecondaryScanner),
                       (inferenceengine, '__file__', inferenceengine.__file__)]
        _fastaccess.CLogger = NullLog
        scopescanner.CWholeFilePrimaryScanner = WholeFilePrimaryScanner
        scopescanner.CWholeFileSecondaryScanner = WholeFileSecondaryScanner
        # A compiled inference engine: the 0.05 s slice budget also without -O.
        inferenceengine.__file__ = 'inferenceengine.cpython-311-x86_64-linux-gnu.so'

    def Restore(self):
        for module, name, value in self.fSaved:
            setattr(module, name, value)


# ---- one host with one coordinator ---------------------------------------------------------

class Host:
    """The doubles of one run, and a coordinator over them with the workload queued."""

    def __init__(self, workload, locs):
        ostrelgtk.reset()
        singleton.ResetSingletons()
        self.fAnaMgr = AnaMgr()
        self.fInfo = self.fAnaMgr.fInfoCache
        self.fInfo.fAllDone = workload == 'up-to-date'
        self.fCacheMgr = CacheMgr()
        self.fGuiMgr = FakeGuiMgr()
        self.fSavable = SavableMgr()
        for name, obj in (('fPrefMgr', object()), ('fCacheMgr', self.fCacheMgr),
                          ('fSavableMgr', self.fSavable), ('fFileAttribMgr', object()),
                          ('fGuiMgr', self.fGuiMgr), ('fAnalysisMgr', self.fAnaMgr)):
            singleton.SetSingleton(name, obj)
        self.fCoord = scancoordinator.CScanCoordinator(150, self.fAnaMgr)
        self.fCoord._fScanQueue.SetScansToOrder({kPrimary: 0, kDerived: 1})
        self.fLog = self.fCoord.fLog
        # What the driver emits on in place of the coordinator, and owns its sources by.
        self.fEmitter = destroyable.CDestroyable(('end', 'modtimes-updated'))
        pairs = [(loc, '*') for loc in locs]
        if workload == 'secondary':
            self.fCoord.AddPairsToSecondaryQueue(pairs, priority=2)
        else:
            self.fCoord.AddPairsToPrimaryQueue(pairs, priority=2)

    def Close(self):
        self.fCoord.destroy()
        for obj in (self.fInfo, self.fAnaMgr.fAnalysisFactory, self.fAnaMgr.fLocationDataCache,
                    self.fGuiMgr, self.fSavable, self.fEmitter):
            obj.destroy()
        ostrelgtk.reset()
        singleton.ResetSingletons()
