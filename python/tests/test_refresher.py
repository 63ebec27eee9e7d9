"""zelv.Refresher: series fed in chunks give exactly the rows of refresh_points and
refresh_sample on the whole series, whatever the chunking and the order of the chunks; a chunk at
fault is an error that leaves the Refresher usable."""

import numpy as np
import pytest

import zelv

pd = pytest.importorskip("pandas")

OPEN_NS = pd.Timestamp("2026-12-21 09:30:00").value
STAMP_KINDS = ["int64", "float64", "int32", "datetime64[ns]", "America/Chicago"]


def random_stamps(rng, kind, size):
    """`size` ascending stamps of one kind, with runs of equal ones."""
    steps = np.sort(rng.integers(0, max(2, size // 2), size=size))
    if kind == "float64":
        return steps * 0.25
    if kind in ("int64", "int32"):
        return (steps * 3).astype(kind)
    index = pd.DatetimeIndex(OPEN_NS + steps * 10**9)
    return index if kind == "datetime64[ns]" else index.tz_localize("UTC").tz_convert(kind)


def random_series(rng, kind, count):
    """`count` pandas Series of prices (some NaN) indexed by stamps of `kind`."""
    day = {}
    for i in range(count):
        size = int(rng.integers(1, 80))
        prices = rng.normal(100.0, 5.0, size=size)
        prices[rng.random(size) < 0.2] = np.nan
        stamps = random_stamps(rng, kind, size)
        index = stamps if isinstance(stamps, pd.Index) else pd.Index(stamps)
        day[f"S{i}"] = pd.Series(prices, index=index.rename("time"))
    return day


def random_pushes(rng, day):
    """(name, start, stop) slices of every series in a random interleaving: chunks of one tick,
    empty chunks, whole series, and now and then one series held back until the end, silent
    while the others go on."""
    pushes = {}
    for name, series in day.items():
        cuts = np.sort(rng.integers(0, len(series) + 1, size=int(rng.integers(0, 12))))
        if rng.random() < 0.3:  # single ticks
            cuts = np.arange(len(series) + 1)
        edges = [0, *cuts.tolist(), len(series)]
        pushes[name] = list(zip(edges[:-1], edges[1:]))
    names = list(day)
    silent = names[int(rng.integers(len(names)))] if rng.random() < 0.3 else None
    order = [name for name in names for _ in pushes[name] if name != silent]
    rng.shuffle(order)
    if silent is not None:
        order += [silent] * len(pushes[silent])
    taken = {name: 0 for name in names}
    for name in order:
        begin, end = pushes[name][taken[name]]
        taken[name] += 1
        yield name, begin, end


def fed(refresher, day, pushes, rng, form):
    """Pushes the slices of `day` in `form` ("pandas", "numpy"), taking rows now and then;
    returns every take() and the finish()."""
    parts = []
    for name, begin, end in pushes:
        series = day[name].iloc[begin:end]
        if form == "pandas":
            refresher.push(name, series)
        else:
            refresher.push(name, np.asarray(series.index), series.to_numpy())
        if rng.random() < 0.4:
            parts.append(refresher.take())
    parts.append(refresher.finish())
    # Before every series has a tick no row can be final, and an empty take() has only the
    # types known so far: left out, as a caller concatenating rows would leave it out.
    return [part for part in parts[:-1] if rows(part)] + [parts[-1]]


def rows(part):
    return len(part) if isinstance(part, pd.DataFrame) else len(part.times)


def joined_points(parts):
    times = parts[0].times
    for part in parts[1:]:
        times = times.append(part.times) if isinstance(times, pd.Index) else np.concatenate(
            [times, part.times])
    return zelv.RefreshPoints(times, np.concatenate([p.counts for p in parts]), parts[0].names)


def assert_points_equal(found, expected):
    if isinstance(expected.times, pd.Index):
        pd.testing.assert_index_equal(found.times, expected.times, exact=True)
    else:
        assert found.times.dtype == expected.times.dtype
        np.testing.assert_array_equal(found.times, expected.times)
    assert found.counts.dtype == expected.counts.dtype
    np.testing.assert_array_equal(found.counts, expected.counts)
    assert found.names == expected.names


@pytest.mark.parametrize("kind", STAMP_KINDS)
def test_any_chunking_gives_the_whole_series_rows(rng, kind):
    for case in range(40):
        day = random_series(rng, kind, int(rng.integers(1, 6)))
        pushes = list(random_pushes(rng, day))
        context = f"{kind}, case {case}"

        parts = fed(zelv.Refresher(list(day)), day, pushes, rng, "pandas")
        assert_points_equal(joined_points(parts), zelv.refresh_points(day))

        parts = fed(zelv.Refresher(list(day), values=True), day, pushes, rng, "pandas")
        pd.testing.assert_frame_equal(pd.concat(parts), zelv.refresh_sample(day), obj=context)

        # pandas' own arrays (NA for NaN) are held and read series by series, not laid out.
        nullable = {name: series.astype("Float64") for name, series in day.items()}
        parts = fed(zelv.Refresher(list(day), values=True), nullable, pushes, rng, "pandas")
        pd.testing.assert_frame_equal(pd.concat(parts), zelv.refresh_sample(nullable),
                                      obj=context)

        if kind != "America/Chicago":  # numpy has no zones
            stamps = [np.asarray(s.index) for s in day.values()]
            values = [s.to_numpy() for s in day.values()]
            parts = fed(zelv.Refresher(list(day), values=True), day, pushes, rng, "numpy")
            expected = zelv.refresh_sample(stamps, values)
            found = np.concatenate([p.times for p in parts])
            assert found.dtype == expected.times.dtype, context
            np.testing.assert_array_equal(found, expected.times, err_msg=context)
            np.testing.assert_array_equal(np.concatenate([p.values for p in parts]),
                                          expected.values, err_msg=context)


def test_a_value_from_a_chunk_long_taken_is_still_current():
    """A's only valid price comes first; every later one is NaN, and its rows come many chunks
    later: the value carried over is the one refresh_sample takes."""
    a = pd.Series([5.0, np.nan, np.nan, np.nan], index=pd.Index([1, 2, 3, 4]))
    b = pd.Series(np.arange(8.0), index=pd.Index([1, 2, 2, 3, 3, 4, 5, 6]))
    refresher = zelv.Refresher(["A", "B"], values=True)
    parts = []
    for position in range(4):
        refresher.push("A", a.iloc[position:position + 1])
        refresher.push("B", b.iloc[2 * position:2 * position + 2])
        parts.append(refresher.take())
    parts.append(refresher.finish())
    expected = zelv.refresh_sample({"A": a, "B": b})
    pd.testing.assert_frame_equal(pd.concat(parts), expected)
    assert (expected["A"] == 5.0).all()


def test_rows_wait_for_a_tie_across_a_chunk_boundary():
    """A point at 3 is not final while B's next tick may still be another 3."""
    refresher = zelv.Refresher(["A", "B"])
    refresher.push("A", np.array([1, 3, 7]))
    refresher.push("B", np.array([2, 3]))
    first = refresher.take()
    refresher.push("B", np.array([3, 3, 8]))
    rest = refresher.finish()
    found = joined_points([first, rest])
    assert_points_equal(found, zelv.refresh_points({"A": [1, 3, 7], "B": [2, 3, 3, 3, 8]}))
    assert found.counts[1].tolist() == [2, 4]


def test_take_before_every_series_has_a_tick_is_empty_and_typed():
    refresher = zelv.Refresher(["A", "B"], values=True)
    index = pd.DatetimeIndex([OPEN_NS], name="time").tz_localize("UTC")
    refresher.push("A", pd.Series([1.0], index=index))
    empty = refresher.take()
    assert len(empty) == 0 and list(empty.columns) == ["A", "B"]
    assert str(empty.index.tz) == "UTC"


# Faults: (what, the good chunks pushed first, the bad chunk, the message's words)
FAULTS = [
    ("back in time within a chunk", [[1, 2]], [3, 2], "decreases at position 3"),
    ("back in time across chunks", [[1, 5]], [4, 6], "decreases at position 2"),
    ("back in time in the first chunk", [], [2, 1], "decreases at position 1"),
    ("NaN", [[1.0]], [2.0, np.nan], "holds NaN at position 2"),
]


@pytest.mark.parametrize("started", [False, True], ids=["held", "in the state"])
@pytest.mark.parametrize("what, good, bad, message", FAULTS, ids=[f[0] for f in FAULTS])
def test_a_chunk_at_fault_is_an_error_and_the_state_stays_usable(what, good, bad, message,
                                                                 started):
    """Before every series has a tick the chunks are held in Python; after, the engine checks
    them. Either way the error names the series and position, and nothing of the chunk is
    kept."""
    dtype = np.asarray(bad).dtype
    refresher = zelv.Refresher(["A", "B"])
    if started:
        refresher.push("B", np.array([0, 10, 20], dtype=dtype))
    for chunk in good:
        refresher.push("A", np.array(chunk, dtype=dtype))
    with pytest.raises(ValueError, match=f"series 'A' {message}"):
        refresher.push("A", np.array(bad, dtype=dtype))
    last = good[-1][-1] if good else 0
    refresher.push("A", np.array([last, last + 1], dtype=dtype))
    if not started:
        refresher.push("B", np.array([0, 10, 20], dtype=dtype))
    whole = [np.array([v for chunk in good for v in chunk] + [last, last + 1], dtype=dtype),
             np.array([0, 10, 20], dtype=dtype)]
    assert_points_equal(refresher.finish(), zelv.refresh_points({"A": whole[0], "B": whole[1]}))


def test_nat_is_an_error():
    refresher = zelv.Refresher(["A"])
    with pytest.raises(ValueError, match="NaT at position 0"):
        refresher.push("A", np.array(["NaT", "2026-01-01"], dtype="datetime64[ns]"))
    refresher.push("A", np.array(["2026-01-01"], dtype="datetime64[ns]"))
    with pytest.raises(ValueError, match="NaT at position 1"):
        refresher.push("A", np.array(["NaT"], dtype="datetime64[ns]"))


@pytest.mark.parametrize("first, then", [
    (np.array([1, 2]), np.array([3.0])),
    (np.array(["2026-01-01"], dtype="datetime64[ns]"), np.array([5])),
    (pd.DatetimeIndex(["2026-01-01"]).tz_localize("UTC"), pd.DatetimeIndex(["2026-01-02"])),
])
def test_a_series_keeps_one_type_of_stamps(first, then):
    refresher = zelv.Refresher(["A"])
    refresher.push("A", first)
    with pytest.raises(TypeError, match="series 'A' has stamps of"):
        refresher.push("A", then)
    refresher.push("A", first[-1:])  # still usable
    whole = first.append(first[-1:]) if isinstance(first, pd.Index) else np.concatenate(
        [first, first[-1:]])
    assert_points_equal(refresher.finish(), zelv.refresh_points({"A": whole}))


def test_types_that_mix_as_in_refresh_points():
    """int32 with int64 series are compared as int64; datetimes with numbers not at all."""
    refresher = zelv.Refresher(["A", "B"])
    refresher.push("A", np.array([1, 4], dtype=np.int32))
    refresher.push("B", np.array([2, 3, 5], dtype=np.int64))
    found = refresher.finish()
    assert_points_equal(found, zelv.refresh_points({"A": np.array([1, 4], dtype=np.int32),
                                                   "B": np.array([2, 3, 5])}))
    refresher = zelv.Refresher(["A", "B"])
    refresher.push("A", np.array([1]))
    with pytest.raises(TypeError, match="cannot be compared"):
        refresher.push("B", np.array(["2026-01-01"], dtype="datetime64[ns]"))
    refresher.push("B", np.array([1]))
    assert refresher.finish().counts.tolist() == [[1, 1]]


@pytest.mark.parametrize("a, b, later", [
    (np.array([1], dtype=np.uint64), np.array([-1, 5]), np.array([2**63], dtype=np.uint64)),
    (np.array([1.5]), np.array([2, 3]), np.array([2**53 + 1])),
], ids=["uint64-with-signed", "int64-with-floats"])
def test_a_chunk_the_chosen_type_cannot_hold(a, b, later):
    """Where the type depends on the stamps' values, a later chunk may not fit it: the error
    refresh_points gives such series, and the Refresher goes on."""
    refresher = zelv.Refresher(["A", "B"])
    refresher.push("A", a)
    refresher.push("B", b)
    target = "A" if later.dtype == a.dtype else "B"
    with pytest.raises(TypeError, match="no 64-bit integer type holds both|beyond 2\\^53"):
        refresher.push(target, later)
    refresher.push("A", a + 10)
    found = refresher.finish()
    assert_points_equal(found, zelv.refresh_points({"A": np.concatenate([a, a + 10]), "B": b}))


def test_misuse_is_a_clear_error():
    with pytest.raises(ValueError, match="named twice"):
        zelv.Refresher(["A", "A"])
    with pytest.raises(ValueError, match="no series"):
        zelv.Refresher([])
    refresher = zelv.Refresher(["A", "B"], values=True)
    with pytest.raises(KeyError, match="'C' is none"):
        refresher.push("C", np.array([1]), np.array([1.0]))
    with pytest.raises(TypeError, match="needs values="):
        refresher.push("A", np.array([1]))
    refresher.push("A", np.array([1]), np.array([1.0]))
    with pytest.raises(ValueError, match="series 'B' is empty"):
        refresher.finish()
    refresher.push("B", np.array([1]), np.array([2.0]))
    refresher.finish_series("A")
    with pytest.raises(ValueError, match="series 'A' is finished"):
        refresher.push("A", np.array([2]), np.array([1.0]))
    assert refresher.finish().values.tolist() == [[1.0, 2.0]]
    with pytest.raises(ValueError, match="Refresher is finished"):
        refresher.push("B", np.array([2]), np.array([1.0]))


def test_a_finished_series_ends_the_rows_it_stops():
    """Finishing A makes its last point final at once, as the whole series would end there."""
    refresher = zelv.Refresher(["A", "B"])
    refresher.push("A", np.array([1, 3]))
    refresher.push("B", np.array([2, 4, 6]))
    assert refresher.take().times.tolist() == [2]
    refresher.finish_series("A")
    assert refresher.take().times.tolist() == [4]


NS = pd.Timestamp("2026-12-21 09:30").value  # stamps whose float64 is not exact
IN_NEW_YORK = pd.DatetimeIndex([], tz="America/New_York", name="time")


def in_new_york(stamps):
    return pd.DatetimeIndex(stamps, name="time").tz_localize("UTC").tz_convert("America/New_York")


# A feed's first take() before any tick, joined with the rows after it as a caller joins rows:
# (the whole series, values or not, like=). The join must be exactly the batch result, or, for
# types that numpy will not join with the empty one (datetimes without like=), an error.
EMPTY_TAKES = [
    pytest.param({"A": np.array([NS, NS + 3]), "B": np.array([NS + 1, NS + 5])}, False, None,
                 id="int64-nanoseconds"),
    pytest.param({"A": np.array([2**63 + 1, 2**63 + 9], dtype=np.uint64),
                  "B": np.array([2**63 + 2, 2**63 + 10], dtype=np.uint64)}, False, None,
                 id="uint64-beyond-2^63"),
    pytest.param({"A": np.array([1, 4], dtype=np.int32), "B": np.array([2, 5], dtype=np.int32)},
                 False, None, id="int32"),
    pytest.param({"A": np.array([0.5, 2.5]), "B": np.array([1.5, 3.5])}, False, None,
                 id="float64"),
    pytest.param({"A": (np.array([NS, NS + 3]), np.array([2**60, 2**60 + 1])),
                  "B": (np.array([NS + 1, NS + 5]), np.array([7, 9]))}, True, None,
                 id="int64-values"),
    pytest.param({"A": np.array([NS, NS + 3], dtype="datetime64[ns]"),
                  "B": np.array([NS + 1, NS + 5], dtype="datetime64[ns]")}, False, None,
                 id="datetimes-without-like"),
    pytest.param({"A": np.array([NS, NS + 3], dtype="datetime64[ns]"),
                  "B": np.array([NS + 1, NS + 5], dtype="datetime64[ns]")}, False,
                 np.array([], dtype="datetime64[ns]"), id="datetimes-like"),
    pytest.param({"A": pd.Series([1.0, 2.0], index=in_new_york([NS, NS + 3])),
                  "B": pd.Series([3.0, 4.0], index=in_new_york([NS + 1, NS + 5]))}, True,
                 pd.Series([], index=IN_NEW_YORK, dtype=np.float64), id="pandas-sample"),
    pytest.param({"A": pd.DatetimeIndex([NS, NS + 3]).tz_localize("America/New_York"),
                  "B": pd.DatetimeIndex([NS + 1, NS + 5]).tz_localize("America/New_York")},
                 False, IN_NEW_YORK, id="pandas-points"),
]


@pytest.mark.parametrize("day, values, like", EMPTY_TAKES)
def test_a_take_before_any_tick_joins_later_rows_exactly(day, values, like):
    refresher = zelv.Refresher(list(day), values=values,
                               **({} if like is None else {"like": like}))
    empty = refresher.take()
    for name, series in day.items():
        if isinstance(series, tuple):
            refresher.push(name, *series)
        else:
            refresher.push(name, series)
    rest = refresher.finish()
    if not values:
        expected = zelv.refresh_points(day)
        times = [empty.times, rest.times]
        if like is None and expected.times.dtype.kind == "M":  # numpy refuses, and says so
            with pytest.raises(TypeError):
                np.concatenate(times)
            return
        joined = (times[0].append(times[1]) if isinstance(times[0], pd.Index)
                  else np.concatenate(times))
        assert_points_equal(zelv.RefreshPoints(joined, np.concatenate([empty.counts,
                                                                       rest.counts]),
                                               list(day)), expected)
    elif isinstance(rest, pd.DataFrame):
        assert isinstance(empty, pd.DataFrame)
        pd.testing.assert_frame_equal(pd.concat([empty, rest]), zelv.refresh_sample(day),
                                      check_exact=True)
    else:
        expected = zelv.refresh_sample({name: s[0] for name, s in day.items()},
                                       values={name: s[1] for name, s in day.items()})
        for field in ("times", "values"):
            joined = np.concatenate([getattr(empty, field), getattr(rest, field)])
            assert joined.dtype == getattr(expected, field).dtype, field
            np.testing.assert_array_equal(joined, getattr(expected, field))


def test_like_is_held_to_the_feed():
    refresher = zelv.Refresher(["A"], values=True,
                               like=pd.Series([], index=IN_NEW_YORK, dtype=np.float64))
    naive = pd.Series([1.0], index=pd.DatetimeIndex([NS]))
    with pytest.raises(TypeError, match=r"like= gives series 'A' stamps of datetime64\[ns\] "
                                        r"\(zone America/New_York\), but this chunk holds "
                                        "datetime64.ns.: give like= a chunk of the feed's"):
        refresher.push("A", naive)
    with pytest.raises(TypeError, match="like= gives series 'A' values of float64"):
        refresher.push("A", pd.Series([1], index=naive.index.tz_localize("America/New_York")))


@pytest.mark.parametrize("call, message", [
    pytest.param(lambda: zelv.Refresher("MSFT"), r"names must be a list of series names, not "
                 r"the string 'MSFT': zelv.Refresher\(\['MSFT'\]\)", id="refresher-names"),
    pytest.param(lambda: zelv.Refresher(["A"]).push("A", pd.DataFrame({"price": [1.0]})),
                 r"series 'A': push takes one series' chunk, not a DataFrame: a pandas Series "
                 r"with the stamps as its index \(frame.set_index\(\"time\"\)\[\"price\"\]",
                 id="push-a-table"),
])
def test_names_and_chunks_of_the_wrong_form_name_the_fix(call, message):
    with pytest.raises(TypeError, match=message):
        call()
