"""Session rules: days from a time of day in a zone to the same time the next day, across midnight
and across changes of daylight saving time, in sample_day, reduce_day and zelv.dask."""

import datetime
import logging
import zoneinfo

import numpy as np
import pytest

import zelv
from conftest import assert_same_rows

pd = pytest.importorskip("pandas")

CHICAGO = "America/Chicago"
RULE = f"17:00 {CHICAGO}"
# Sessions ending on these dates; the one ending on 2026-03-09 is the first after the clocks
# went forward (2026-03-08 02:00), and the one ending on 2026-03-08 is 23 hours long.
SESSIONS = pd.date_range("2026-03-05", "2026-03-10", freq="D")
GROUPS = {"pair": ["A0", "A1"], "all": ["A0", "A1", "A2", "A3"]}
KEYWORDS = dict(by="asset", on="time", values="price")


def reference_label(instant, start, zone):
    """The session of an instant straight from its wall-clock time: the date of the wall time
    less the start, a day later when the session starts after midnight."""
    wall = instant.astimezone(zoneinfo.ZoneInfo(zone)).replace(tzinfo=None)
    start_delta = datetime.timedelta(hours=start.hour, minutes=start.minute)
    date = (wall - start_delta).date()
    return date + datetime.timedelta(days=1) if start_delta else date


def session_bounds(label, zone=CHICAGO, start="17:00"):
    end = pd.Timestamp(f"{label:%Y-%m-%d} {start}", tz=zone)
    begin = pd.Timestamp(f"{label - pd.Timedelta(days=1):%Y-%m-%d} {start}", tz=zone)
    return begin, end


def random_session(rng, label):
    """Ticks of four assets, each somewhere in the session ending on `label`, in time order, in
    Chicago's zone; A2 and A3 trade a few times only."""
    begin, end = session_bounds(label)
    rows = []
    for number in range(4):
        count = int(rng.integers(2, 20 if number >= 2 else 120))
        stamps = np.sort(rng.integers(begin.value, end.value, size=count))
        rows.append(pd.DataFrame({"asset": f"A{number}", "time": stamps,
                                  "price": 50.0 * np.exp(np.cumsum(rng.normal(0, 0.01, count)))}))
    ticks = pd.concat(rows).sort_values("time", kind="stable").reset_index(drop=True)
    ticks["time"] = pd.to_datetime(ticks["time"], utc=True).dt.tz_convert(CHICAGO)
    return ticks


@pytest.fixture
def sessions(rng):
    return [random_session(rng, label) for label in SESSIONS]


@pytest.mark.parametrize("zone", [CHICAGO, "Europe/London", "Asia/Kolkata", "UTC"])
@pytest.mark.parametrize("start", ["17:00", "00:00", "09:30:00"])
def test_labels_follow_the_wall_clock(rng, zone, start):
    """Random instants over a year, DST changes included, against the wall-clock rule (these
    start times are never in an hour a clock change skips or repeats)."""
    session = zelv.Session.parse(f"{start} {zone}")
    low, high = pd.Timestamp("2026-01-01", tz="UTC").value, pd.Timestamp("2027-01-01").value
    ns = np.sort(rng.integers(low, high, size=2000))
    found = session.labels(ns.view("datetime64[ns]"))
    begin = datetime.time.fromisoformat(start)
    # Whole microseconds for datetime, truncated: no start time has a fraction of one.
    expected = [reference_label(pd.Timestamp(v // 1000 * 1000, tz="UTC").to_pydatetime(), begin,
                                zone) for v in ns.tolist()]
    assert found.dtype == np.dtype("datetime64[ns]")
    assert [pd.Timestamp(v).date() for v in found] == expected


# (rule, instant in UTC, its session's label): the clocks of New York and Chicago go forward on
# 2026-03-08 at 02:00 and back on 2026-11-01 at 02:00.
EDGES = [
    (RULE, "2026-03-05 22:59:59", "2026-03-05"),  # 16:59:59 CST
    (RULE, "2026-03-05 23:00:00", "2026-03-06"),  # 17:00 CST opens the next session
    (RULE, "2026-03-08 21:59:59", "2026-03-08"),  # 16:59:59 CDT: the 23-hour session
    (RULE, "2026-03-08 22:00:00", "2026-03-09"),  # 17:00 CDT
    (RULE, "2026-03-08 22:30:00", "2026-03-09"),  # would be 16:30 on standard time
    ("02:30 America/New_York", "2026-03-08 06:59:59", "2026-03-08"),  # 01:59:59 EST
    ("02:30 America/New_York", "2026-03-08 07:00:00", "2026-03-09"),  # 03:00 EDT: no 02:30
    ("01:30 America/New_York", "2026-11-01 05:29:59", "2026-11-01"),  # 01:29:59 EDT
    ("01:30 America/New_York", "2026-11-01 05:30:00", "2026-11-02"),  # the first 01:30
    ("01:30 America/New_York", "2026-11-01 06:15:00", "2026-11-02"),  # 01:15 EST, again
    ("00:00 Asia/Tokyo", "2026-03-05 15:00:00", "2026-03-06"),  # midnight in Tokyo
]


@pytest.mark.parametrize("rule, instant, label", EDGES)
def test_labels_at_the_edges(rule, instant, label):
    session = zelv.Session.parse(rule)
    found = session.labels(np.array([pd.Timestamp(instant).value]).view("datetime64[ns]"))
    assert pd.Timestamp(found[0]) == pd.Timestamp(label)


def test_reduce_day_on_a_session_across_midnight(sessions):
    """The session ending on 2026-03-06 runs from 17:00 on the 5th: two calendar dates, one
    day."""
    ticks = sessions[1]
    local_dates = ticks["time"].dt.date.unique()
    assert len(local_dates) > 1  # the session's ticks lie on both dates
    with pytest.raises(ValueError, match="span several days"):
        zelv.reduce_day(ticks, GROUPS, **KEYWORDS)
    found = zelv.reduce_day(ticks, GROUPS, session=RULE, **KEYWORDS)
    labelled = ticks.assign(day=pd.Timestamp("2026-03-06"))
    pd.testing.assert_frame_equal(found, zelv.reduce_day(labelled, GROUPS, day="day",
                                                         **KEYWORDS))
    assert (found["day"] == pd.Timestamp("2026-03-06")).all()
    same = zelv.reduce_day(ticks, GROUPS, session=zelv.Session(datetime.time(17), CHICAGO),
                           **KEYWORDS)
    pd.testing.assert_frame_equal(same, found)


def test_sample_day_checks_the_session(sessions):
    ticks = sessions[3]  # the 23-hour session
    found = zelv.sample_day(ticks, GROUPS, session=RULE, **KEYWORDS)
    for name, table in zelv.sample_day(ticks, GROUPS, **KEYWORDS).items():
        pd.testing.assert_frame_equal(found[name], table)
    two = pd.concat(sessions[2:4], ignore_index=True)
    with pytest.raises(ValueError, match="several sessions of '17:00:00 America/Chicago', "
                       "2026-03-07 to 2026-03-08"):
        zelv.sample_day(two, GROUPS, session=RULE, **KEYWORDS)


@pytest.mark.parametrize("call, error, message", [
    (lambda t: zelv.reduce_day(t, GROUPS, session="17:00", **KEYWORDS), ValueError,
     "a time of day and a zone"),
    (lambda t: zelv.reduce_day(t, GROUPS, session="5pm America/Chicago", **KEYWORDS),
     ValueError, "'5pm' in the session rule"),
    (lambda t: zelv.reduce_day(t, GROUPS, session="17:00 Mars/Olympus", **KEYWORDS), ValueError,
     "'Mars/Olympus' is no time zone"),
    (lambda t: zelv.reduce_day(t, GROUPS, session=17, **KEYWORDS), TypeError,
     "session= is a zelv.Session"),
    (lambda t: zelv.reduce_day(t.assign(d=1), GROUPS, session=RULE, day="d", **KEYWORDS),
     TypeError, "give one of them"),
    (lambda t: zelv.reduce_day(t.assign(time=t["time"].dt.tz_localize(None)), GROUPS,
                               session=RULE, **KEYWORDS), TypeError, "naive"),
])
def test_a_wrong_rule_is_an_error(sessions, call, error, message):
    with pytest.raises(error, match=message):
        call(sessions[0])


@pytest.mark.filterwarnings("ignore:make_current is deprecated")  # Debian's distributed
def test_dask_sessions_from_partitions_by_calendar_date(sessions):
    """Partitions by calendar date in UTC cut every session in two; with the rule each session
    is reduced whole, the 23-hour one too."""
    dd = pytest.importorskip("dask.dataframe")
    distributed = pytest.importorskip("distributed")
    import dask

    import zelv.dask

    whole = pd.concat(sessions, ignore_index=True)
    dates = whole["time"].dt.tz_convert("UTC").dt.date
    pieces = [whole[dates == date] for date in sorted(dates.unique())]
    ticks = dd.from_delayed([dask.delayed(piece) for piece in pieces], meta=whole.iloc[:0])
    expected = pd.concat([zelv.reduce_day(s, GROUPS, session=RULE, **KEYWORDS)
                          for s in sessions], ignore_index=True)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                  dashboard_address=None, silence_logs=logging.CRITICAL
                                  ) as cluster, distributed.Client(cluster) as client:
        found = client.compute(zelv.dask.reduce_days(ticks, GROUPS, session=RULE,
                                                     **KEYWORDS)).result()
    assert_same_rows(found, expected)
    assert sorted(found["day"].unique()) == list(SESSIONS)
