"""Running the updater (or any program the tests drive) with a bound on its
time, and the arguments and work folder the crash harnesses share."""
import os
import signal
import subprocess
import time


class Hung(Exception):
    """The program outlived its timeout (and was killed)."""


class Run:
    def __init__(self, returncode, output, seconds):
        self.returncode, self.output, self.seconds = returncode, output, seconds

    @property
    def lines(self):
        return self.output.splitlines()


def run_updater(argv, env=None, timeout=300, kill_after=None, stdin=subprocess.DEVNULL):
    """Runs argv to its end with stdout and stderr as one text. kill_after
    SIGKILLs it after that many seconds (a kill from outside, not a failure);
    past timeout it is killed and Hung raised."""
    start = time.monotonic()
    p = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    try:
        out, _ = p.communicate(timeout=timeout if kill_after is None else kill_after)
    except subprocess.TimeoutExpired:
        p.send_signal(signal.SIGKILL)
        out, _ = p.communicate()
        if kill_after is None:
            raise Hung("%s did not end within %g s" % (os.path.basename(argv[0]), timeout))
    return Run(p.returncode, out.decode("utf-8", "replace"), time.monotonic() - start)


def add_harness_arguments(ap):
    """The arguments of every crash harness: what it runs and where."""
    ap.add_argument("--pack", required=True, help="kelvra-pack")
    ap.add_argument("--updater", required=True, help="the POSIX updater with its nine packages")
    ap.add_argument("--initial", required=True, help="the game folder at version 1 (not changed)")
    ap.add_argument("--work", required=True, help="scratch folder for the runs and the reports")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=120, help="seconds before a run counts as hung")


def isolated_env(folder):
    """The environment of POSIX updater runs whose TMPDIR (where the updater
    keeps its start-up lock) and XDG_STATE_HOME (where it keeps its log) are
    folder's own: an updater of another test running meanwhile is neither
    taken for a second copy (c201) nor shares the log."""
    env = dict(os.environ)
    env["TMPDIR"] = os.path.abspath(os.path.join(folder, "tmp"))
    os.makedirs(env["TMPDIR"], exist_ok=True)
    env["XDG_STATE_HOME"] = os.path.abspath(os.path.join(folder, "state"))
    os.makedirs(env["XDG_STATE_HOME"], exist_ok=True)
    return env


def prepare_work(args):
    """Makes the work folder; sets args.game_dir (the game the runs change)
    and returns the runs' environment (isolated_env of the work folder)."""
    os.makedirs(args.work, exist_ok=True)
    args.game_dir = os.path.abspath(os.path.join(args.work, "game"))
    return isolated_env(args.work)
