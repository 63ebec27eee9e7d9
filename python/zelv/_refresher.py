"""Refresh points of series whose ticks arrive in chunks: a live feed, a day split over files.

A Refresher holds the engine's resumable sampler (zelv_engine_refresher.h) and, for a
sample, each series' values from the tick current at the last row handed out on, plus the last
non-missing value before those: everything later rows can need, never the whole history.

The stamp type of the engine's state is chosen as refresh_points chooses it for the whole
series, from each series' dtype, once every series has had its first tick. Until then the
chunks wait here (no refresh point can be final before every series has a tick), checked for
order as they come.
"""

from __future__ import annotations

from typing import Any, Dict, Hashable, List, Optional, Sequence, Tuple

import numpy as np

from ._asof import current_columns, isna, layout_values
from ._engine import RefresherState
from ._frames import RefreshPoints, Sample, frame, numpy_values, pandas_times
from ._inputs import is_pandas, one_series, series_label
from ._library import Library, library_in_use
from ._series import Collected, Series
from ._stamps import FLOAT64, INT64, UINT64, Plan, engine_stamps, plan

# The dtype of an empty result's times (and values) when nothing says what they will be (no tick
# yet, no like=): numpy's promotion of uint8 with any stamp type keeps that type's values (int8
# widens to int16; datetimes refuse to mix), so joining it with later results changes no stamp.
UNKNOWN = np.dtype(np.uint8)


class _Track:
    """What the Refresher keeps of one series."""

    def __init__(self, name: Hashable, label: str) -> None:
        self.name, self.label = name, label
        self.dtype: Optional[np.dtype] = None  # the stamps' dtype, fixed by the first tick
        self.zone: Any = None
        self.pandas = False  # the first non-empty chunk was a pandas object
        self.index_name: Hashable = None
        self.ticks = 0  # ticks pushed so far
        self.finished = False  # finish_series was called
        self.first: Any = None  # the first stamp ever and the last so far, in the own dtype
        self.last: Any = None
        self.waiting: List[np.ndarray] = []  # chunks held until the stamp type is chosen
        # The values of ticks number `offset`, `offset + 1`, ..., in the chunks they came in:
        # those from the tick current at the last row handed out on, led by the last
        # non-missing value before it (which stands for tick `offset`, any ticks between being
        # missing: the as-of rule finds the same value there).
        self.values: List[Any] = []
        self.value_dtype: Any = None
        self.offset = 0

    def ends(self, last: Any) -> Series:
        """A stand-in for the series whose stamps are its first one and `last`, which is what
        choosing a stamp type reads of a series."""
        assert self.dtype is not None
        stamps = np.array([self.first, last], dtype=self.dtype)
        return Series(self.name, self.label, stamps, self.zone)

    def move_on(self, held: Any, keep: int) -> None:
        """Holds the values `held` (all those held, joined) from position `keep` on, that of the
        tick current at the last row handed out, and the last non-missing one before it."""
        if keep > 0:
            newest = keep - 1
            if isna(held[newest:keep])[0]:
                valid = np.flatnonzero(~isna(held[:keep]))
                newest = int(valid[-1]) if valid.size else -1
            if newest < 0:
                held = held[keep:]
                self.offset += keep
            else:
                held = held[newest:] if newest == keep - 1 else _concatenated(
                    [held[newest:newest + 1], held[keep:]])
                self.offset += keep - 1
        self.values = [held]


def _numbers(stamps: np.ndarray) -> np.ndarray:
    """Stamps as numbers that compare as the stamps do (datetimes as int64, NaT lowest)."""
    return stamps.view(INT64) if stamps.dtype.kind in "Mm" else stamps


def _concatenated(parts: List[Any]) -> Any:
    if len(parts) == 1:
        return parts[0]
    if all(isinstance(part, np.ndarray) for part in parts):
        return np.concatenate(parts)
    return type(parts[0])._concat_same_type(parts)


class Refresher:
    """Refresh points, or a refresh-time sample, of series whose ticks come in chunks.

        refresher = zelv.Refresher(["A", "B"], values=True)
        for name, chunk in feed:            # pandas Series (stamps in the index), in any order
            refresher.push(name, chunk)
            rows = refresher.take()         # the rows final so far: a DataFrame
        rows = refresher.finish()           # the rest

    `names` are the series, fixed at creation. With `values` False, rows are those of
    refresh_points (RefreshPoints: times, counts, names); with `values` True, those of
    refresh_sample (a DataFrame for pandas chunks, Sample for numpy ones), and every chunk
    carries its values: a pandas Series its own, stamps given alone those of push's `values`.

    The rows of every take(), followed by those of finish(), are exactly the rows refresh_points
    or refresh_sample gives on the whole series, in the same types: times in the stamps' dtype
    (the first series' zone, its index's name), counts from each series' first tick ever, a
    series' value current at a refresh time even when it came in a chunk pushed long before. A
    row is handed out once no later tick can change it. The Refresher keeps only the ticks after
    the last such row and a few values per series.

    Until every series has had a tick, take() gives no rows, in the types known so far: those of
    the series with ticks, else of `like`, a chunk like the feed's (an empty pandas Series with
    the feed's index dtype, zone and name, and its values' dtype, say; or an array of its
    stamps). Every chunk must then have the stamp dtype and zone (and value dtype) of `like`.
    Without `like` and before any tick, the times (and values) are uint8, which numpy's
    promotion gives way to: np.concatenate of such an empty result with later ones keeps their
    types and values, and refuses datetimes rather than change them.

    Chunks may come for any series in any order; each series must stay ascending over all its
    chunks (equal stamps may follow each other, across a chunk boundary too) and keep one stamp
    dtype. The stamp type the ticks are compared in is chosen as refresh_points chooses it, once
    every series has had a tick; a later chunk that it does not hold exactly is a TypeError
    (convert the series to one type first). Results are pandas objects when the first chunk of
    some series was, or `like` is.

    One Refresher must not be used from several threads at once; separate ones are independent.
    Every call into the engine releases the GIL.
    """

    def __init__(self, names: Sequence[Hashable], *, values: bool = False, like: Any = None,
                 library: Optional[Library] = None) -> None:
        if isinstance(names, (str, bytes)):
            raise TypeError(f"names must be a list of series names, not the string {names!r}: "
                            f"zelv.Refresher([{names!r}]) for a single series")
        names = list(names)
        if not names:
            raise ValueError("no series: refresh points need at least one")
        if len(set(names)) != len(names):
            twice = next(name for name in names if names.count(name) > 1)
            raise ValueError(f"series {twice!r} is named twice")
        self.names = names
        self.sampling = bool(values)
        self._library = library_in_use() if library is None else library
        self._tracks = [_Track(name, series_label(name, True)) for name in names]
        self._by_name: Dict[Hashable, int] = {name: s for s, name in enumerate(names)}
        self._plan: Optional[Plan] = None
        # Whether the stamp type chosen depends on the stamps' values, not only on the dtypes
        # (integers beyond 2^53 with floats, uint64 with signed integers): then every chunk is
        # checked against it.
        self._values_matter = False
        self._state: Optional[RefresherState] = None  # the engine's, once the type is chosen
        self._finished = False
        # The feed's types as `like` has them, for results before any tick, and its index name.
        self._like: Optional[Series] = None
        self._like_pandas, self._like_index_name = False, None
        if like is not None:
            self._like = one_series(like, None, "like=", None, self.sampling)
            self._like_pandas = is_pandas(like, "Series", "Index")
            self._like_index_name = like.index.name if is_pandas(like, "Series") else None

    def push(self, name: Hashable, chunk: Any, values: Any = None) -> None:
        """Appends the ticks of `chunk` to series `name`: a pandas Series (its index the stamps,
        a DatetimeIndex or a numeric one; its values the values), a pandas Index or a numpy
        array of stamps (with `values`, one per stamp, when the Refresher samples).

        A chunk that goes back in time (a stamp below the series' last one) or holds NaN or NaT
        is a ValueError naming the series and the position (counted over all its chunks); a
        stamp dtype other than the series' first one is a TypeError. A chunk at fault is not
        kept: the Refresher is as before, and usable.
        """
        if self._finished:
            raise ValueError("the Refresher is finished: it takes no more ticks")
        if name not in self._by_name:
            raise KeyError(f"{name!r} is none of the Refresher's series {self.names!r}")
        s = self._by_name[name]
        track = self._tracks[s]
        if is_pandas(chunk, "DataFrame"):
            raise TypeError(f"{track.label}: push takes one series' chunk, not a DataFrame: a "
                            "pandas Series with the stamps as its index (frame.set_index(\"time\")"
                            "[\"price\"], say), an Index, or an array of stamps with values=")
        series = one_series(chunk, name, track.label, values, self.sampling)
        stamps = series.stamps
        if self.sampling and series.values is None:
            raise TypeError(f"{track.label}: the Refresher samples values, so a chunk of stamps "
                            "needs values= (or give a pandas Series, which holds its own)")
        if stamps.size == 0:
            return
        if track.finished:
            raise ValueError(f"{track.label} is finished: it takes no more ticks")
        self._check_type(track, series)
        fresh = track.dtype is None
        chosen, converted = None, []
        if self._plan is None:
            self._check_order(track, stamps)
            if fresh and all(t.dtype is not None for t in self._tracks if t is not track):
                # This chunk makes every series known: the stamp type for all of them, and
                # every held chunk in it, before anything is kept.
                held = [Series(t.name, t.label, _concatenated(t.waiting), t.zone)
                        if t is not track else series for t in self._tracks]
                chosen = plan(held)
                converted = [engine_stamps(h, chosen) for h in held]
        else:
            self._push_to_state(s, track, series)
        if fresh:
            track.dtype, track.zone = stamps.dtype, series.zone
            track.pandas = is_pandas(chunk, "Series", "Index")
            track.index_name = chunk.index.name if is_pandas(chunk, "Series") else None
            track.first = stamps[0]
        track.last = stamps[-1]
        track.ticks += stamps.size
        if self.sampling:
            assert series.values is not None
            track.values.append(series.values[0])
            if fresh:
                track.value_dtype = series.values[0].dtype
        if chosen is not None:
            self._start(chosen, converted)
        elif self._plan is None:
            track.waiting.append(stamps)

    def _check_type(self, track: _Track, series: Series) -> None:
        """A chunk of another stamp dtype (or zone) than the series' first one, or, once the
        stamp type is chosen, with stamps it does not hold exactly, is a TypeError."""
        stamps = series.stamps
        expected = self._expected(track)
        if expected is not None:
            dtype, zone_of, value_dtype, owner, rule = expected
            if stamps.dtype != dtype or str(series.zone) != str(zone_of):
                zone = f" (zone {zone_of})" if zone_of is not None else ""
                found = f" (zone {series.zone})" if series.zone is not None else ""
                raise TypeError(f"{owner} stamps of {dtype}{zone}, but this chunk holds "
                                f"{stamps.dtype}{found}: {rule.format('stamps')}")
            if self.sampling and value_dtype is not None:
                assert series.values is not None
                if series.values[0].dtype != value_dtype:
                    raise TypeError(f"{owner} values of {value_dtype}, but this chunk holds "
                                    f"{series.values[0].dtype}: {rule.format('values')}")
        if self._plan is not None and self._values_matter:
            stand_ins = [t.ends(t.last) for t in self._tracks]
            s = self._by_name[track.name]
            stand_ins[s] = Series(track.name, track.label,
                                  np.array([track.first, stamps[-1]], dtype=track.dtype),
                                  track.zone)
            chosen = plan(stand_ins)
            if (chosen.engine, chosen.result) != (self._plan.engine, self._plan.result):
                raise TypeError(f"{track.label}: this chunk holds stamps that the type chosen "
                                f"for the series' first ticks, {self._plan.engine}, does not "
                                "hold exactly; convert the series to one type first")

    def _expected(self, track: _Track) -> Optional[Tuple[np.dtype, Any, Any, str, str]]:
        """The stamp dtype, zone and value dtype a chunk of the series must have, with whose
        they are and the rule, for messages: its first chunk's, else like='s; None when
        neither is there."""
        if track.dtype is not None:
            return (track.dtype, track.zone, track.value_dtype, f"{track.label} has",
                    "a series keeps one type of {}")
        like = self._like
        if like is None:
            return None
        return (like.stamps.dtype, like.zone, like.values[0].dtype if like.values else None,
                f"like= gives {track.label}", "give like= a chunk of the feed's {}")

    def _check_order(self, track: _Track, stamps: np.ndarray) -> None:
        """The checks the engine makes, for chunks held before its state exists."""
        if stamps.dtype.kind == "f" and np.isnan(stamps).any():
            at = int(np.flatnonzero(np.isnan(stamps))[0])
            raise ValueError(f"{track.label} holds NaN at position {track.ticks + at}")
        if stamps.dtype.kind in "Mm" and np.isnat(stamps).any():
            at = int(np.flatnonzero(np.isnat(stamps))[0])
            raise ValueError(f"{track.label} holds NaT at position {track.ticks + at}")
        numbers = _numbers(stamps)
        if track.last is not None:
            numbers = np.concatenate([_numbers(np.array([track.last], dtype=stamps.dtype)),
                                      numbers])
        decreasing = np.flatnonzero(numbers[1:] < numbers[:-1])
        if decreasing.size:
            # Counted in `numbers`, which leads with the last stamp before the chunk, if any.
            self._raise_decrease(track, stamps,
                                 int(decreasing[0]) + (track.last is None))

    def _raise_decrease(self, track: _Track, stamps: np.ndarray, at: int) -> None:
        """Raises the ValueError for stamps[at] of a chunk, below the stamp before it."""
        previous = track.last if at == 0 else stamps[at - 1]
        raise ValueError(f"{track.label} decreases at position {track.ticks + at}: "
                         f"{stamps[at]} comes after {previous}")

    def _start(self, chosen: Plan, converted: List[np.ndarray]) -> None:
        """Makes the engine's state for stamps of the type chosen and hands it every series'
        ticks so far (`converted`, to that type), and the ends of series already finished."""
        state = RefresherState(self._library, chosen, [track.label for track in self._tracks])
        self._state, self._plan = state, chosen
        dtypes = {track.dtype for track in self._tracks if track.dtype is not None}
        self._values_matter = (
            (chosen.engine == FLOAT64 and any(d.kind in "iu" and d.itemsize == 8 for d in dtypes))
            or (UINT64 in dtypes and any(d.kind == "i" for d in dtypes)))
        for s, track in enumerate(self._tracks):
            state.push_checked(s, converted[s])
            track.waiting = []
            if track.finished:
                state.finish_series(s)

    def _push_to_state(self, s: int, track: _Track, series: Series) -> None:
        assert self._plan is not None and self._state is not None
        fault = self._state.push(s, engine_stamps(series, self._plan), track.ticks)
        if fault is None:
            return
        name, at = fault
        stamps = series.stamps
        if stamps.dtype.kind in "Mm" and np.isnat(stamps[at]):
            raise ValueError(f"{track.label} holds NaT at position {track.ticks + at}")
        if name == "not_a_number":
            raise ValueError(f"{track.label} holds NaN at position {track.ticks + at}")
        self._raise_decrease(track, stamps, at)

    def finish_series(self, name: Hashable) -> None:
        """Declares that series `name` has no more ticks, so that rows which wait only for its
        next tick become final. A series without any tick is a ValueError."""
        if name not in self._by_name:
            raise KeyError(f"{name!r} is none of the Refresher's series {self.names!r}")
        s = self._by_name[name]
        track = self._tracks[s]
        if track.ticks == 0:
            raise ValueError(f"{track.label} is empty")
        if track.finished:
            return
        track.finished = True
        if self._state is not None:  # else the engine's state learns it once it is made
            self._state.finish_series(s)

    def take(self) -> Any:
        """The rows final since the last take(), in the form refresh_points (or, with values,
        refresh_sample) gives them; with none, the same form without rows."""
        if self._state is None:
            known = self._known_plan()
            return self._rows(np.empty(0, dtype=known.result),
                              np.empty((0, len(self._tracks)), dtype=np.int32), known)
        times, counts = self._state.take()
        return self._rows(times, counts, self._state.chosen)

    def finish(self) -> Any:
        """Ends every series and returns the rows left, as take() does. A series that never
        had a tick is a ValueError, and the Refresher stays as it was."""
        for track in self._tracks:
            if track.ticks == 0:
                raise ValueError(f"{track.label} is empty")
        assert self._state is not None  # every series has had a tick
        self._state.finish()
        self._finished = True
        return self.take()

    def _known_plan(self) -> Plan:
        """The stamp type of the series known so far, for results without rows: of the series
        with ticks, else like='s, else UNKNOWN."""
        known = [t.ends(t.last) for t in self._tracks if t.dtype is not None]
        if known:
            return plan(known)
        if self._like is not None:
            dtype = self._like.stamps.dtype
            return Plan(dtype, dtype, self._like.zone)
        return Plan(UNKNOWN, UNKNOWN, None)

    def _rows(self, times: np.ndarray, counts: np.ndarray, chosen: Plan) -> Any:
        """The result of take() for rows of these `times`, in the plan's result dtype, and
        `counts`."""
        first = self._tracks[0]
        pandas = any(t.pandas for t in self._tracks) or self._like_pandas
        index_name = first.index_name if first.dtype is not None else self._like_index_name
        if pandas:
            index: Any = pandas_times(times, chosen.zone, index_name)
        if not self.sampling:
            return RefreshPoints(index if pandas else times, counts, list(self.names))
        arrays, block = self._current_values(counts)
        if pandas:
            return frame(Collected([], True, index_name), self.names, index, arrays, block)
        return Sample(times, numpy_values(arrays, block))

    def _current_values(self, counts: np.ndarray) -> Tuple[List[Any], Optional[np.ndarray]]:
        """Every series' value current at each row (`counts` from each series' first tick, as
        the rows have them), as zelv._asof reads them for refresh_sample, even where the tick
        current there came in a chunk pushed long before: the values and their block, as
        current_columns gives them. The values held then move on to the tick current at the
        last row."""
        if counts.shape[0] == 0:  # no row: the types the rows will have
            like = self._like
            empty = (like.values[0][:0] if like is not None and like.values
                     else np.empty(0, dtype=UNKNOWN))
            return current_columns([(track.values[0][:0] if track.values else empty, None, s)
                                    for s, track in enumerate(self._tracks)], counts)
        offsets = np.array([track.offset for track in self._tracks], dtype=np.int64)
        pieces = [piece for track in self._tracks for piece in track.values]
        if (all(isinstance(piece, np.ndarray) for piece in pieces)
                and len({piece.dtype for piece in pieces}) == 1):
            # numpy values of one dtype: laid out one series after another, read all at once.
            column = np.concatenate(pieces)
            starts = np.zeros(len(self._tracks) + 1, dtype=np.int64)
            np.cumsum([sum(map(len, track.values)) for track in self._tracks], out=starts[1:])
            block = layout_values(column, starts, counts, None, offsets).T
            held = [column[starts[s]:starts[s + 1]] for s in range(len(self._tracks))]
            found: Tuple[List[Any], Optional[np.ndarray]] = (list(block), block)
        else:
            held = [_concatenated(track.values) for track in self._tracks]
            found = current_columns([(values, None, s) for s, values in enumerate(held)],
                                    counts, offsets)
        for s, track in enumerate(self._tracks):
            track.move_on(held[s], int(counts[-1, s]) - int(offsets[s]) - 1)
        return found
