"""Trading sessions that need not be calendar days: from a time of day in a zone to the same time
the next day, as futures (17:00 America/Chicago) and FX (17:00 America/New_York) trade."""

from __future__ import annotations

import datetime
from dataclasses import dataclass
from typing import Any, Union

import numpy as np

DAY_NS = 86_400 * 10**9


@dataclass(frozen=True)
class Session:
    """A session rule: every session runs from `start`, a time of day, on one date to `start` on
    the next, as the clocks of `zone` (an IANA name such as "America/Chicago") show it, so a
    change of daylight saving time makes that session 23 or 25 hours long. A tick at `start`
    exactly opens the next session.

    A session is labelled by the date on which it ends, as futures name their trading day: the
    session "17:00 America/Chicago" from Monday 17:00 to Tuesday 17:00 is Tuesday's, and one that
    starts at 00:00 is the calendar date itself. Labels are naive datetime64[ns] midnights, the
    type of the calendar days sample_day and reduce_day use without a rule.

    Made as Session(datetime.time(17), "America/Chicago"), or from text with Session.parse("17:00
    America/Chicago"); every function that takes a session rule takes that text too.
    """

    start: datetime.time
    zone: str

    def __post_init__(self) -> None:
        if not isinstance(self.start, datetime.time) or self.start.tzinfo is not None:
            raise TypeError(f"a session's start is a datetime.time without zone, not "
                            f"{self.start!r}")
        import pandas as pd

        try:
            pd.Timestamp(0, tz=self.zone)
        except Exception as error:  # pytz's and zoneinfo's errors have no common type
            raise ValueError(f"{self.zone!r} is no time zone: {error}") from None

    @classmethod
    def parse(cls, text: str) -> "Session":
        """The rule of "HH:MM[:SS] Zone", such as "17:00 America/Chicago"."""
        parts = text.split()
        if len(parts) != 2:
            raise ValueError(f"a session rule is a time of day and a zone, such as \"17:00 "
                             f"America/Chicago\", not {text!r}")
        try:
            start = datetime.time.fromisoformat(parts[0])
        except ValueError:
            raise ValueError(f"{parts[0]!r} in the session rule {text!r} is no time of day "
                             "(HH:MM or HH:MM:SS)") from None
        return cls(start, parts[1])

    def __str__(self) -> str:
        return f"{self.start.isoformat()} {self.zone}"

    @property
    def offset_ns(self) -> int:
        """The start as nanoseconds after midnight."""
        start = self.start
        return (((start.hour * 60 + start.minute) * 60 + start.second) * 10**6 +
                start.microsecond) * 1000

    def labels(self, instants: np.ndarray) -> np.ndarray:
        """The session of every instant (datetime64 in UTC, no NaT): its label, datetime64[ns].

        The sessions' starts are found as instants, one for each date around the stamps: a start
        that falls in the hour a clock change repeats is its first occurrence, one in the hour
        it skips is the first instant after it; so labels never go back as instants go on.
        """
        import pandas as pd

        ns = instants.astype("datetime64[ns]").view(np.int64)
        if ns.size == 0:
            return np.empty(0, dtype="datetime64[ns]")
        ends = [pd.Timestamp(int(v), tz="UTC").tz_convert(self.zone).tz_localize(None)
                for v in (ns.min(), ns.max())]
        dates = pd.date_range(ends[0].normalize() - pd.Timedelta(days=1),
                              ends[1].normalize() + pd.Timedelta(days=1), freq="D")
        starts = (dates + pd.Timedelta(self.offset_ns)).tz_localize(
            self.zone, ambiguous=np.ones(len(dates), dtype=bool), nonexistent="shift_forward")
        found = np.searchsorted(starts.asi8, ns, side="right") - 1
        labels = dates.asi8[found] + (DAY_NS if self.offset_ns else 0)
        return labels.view("datetime64[ns]")


SessionRule = Union[Session, str]


def session_rule(rule: Any) -> Session:
    """A session rule given as a Session or as its text."""
    if isinstance(rule, Session):
        return rule
    if isinstance(rule, str):
        return Session.parse(rule)
    raise TypeError(f"session= is a zelv.Session or its text, such as \"17:00 America/Chicago\", "
                    f"not {type(rule).__name__}")
