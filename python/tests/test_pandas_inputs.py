"""The pandas forms of the input: Series (index = stamps), Index, Mappings and sequences of
them, tz-aware stamps, and long tables of ticks."""

import datetime

import numpy as np
import pytest

import zelv
from conftest import reference

pd = pytest.importorskip("pandas")

WORKED = [[1, 3, 4, 8, 9], [2, 5, 6, 10]]
WORKED_TIMES = [2, 5, 8, 10]
WORKED_COUNTS = [[1, 1], [3, 2], [4, 3], [5, 4]]
OPEN = pd.Timestamp("2026-12-21 09:30:00.123456789")


def _worked_series(index_of=lambda numbers: pd.Index(numbers)):
    # Prices that rise: read as stamps they would give other refresh points without an error.
    return [pd.Series(np.linspace(100.0, 200.0, len(s)), index=index_of(s)) for s in WORKED]


def test_a_series_is_read_by_its_index(library):
    result = zelv.refresh_points(_worked_series())
    assert result.times.tolist() == WORKED_TIMES
    assert result.counts.tolist() == WORKED_COUNTS
    assert isinstance(result.times, pd.Index)


@pytest.mark.parametrize("form, names", [
    pytest.param(lambda a, b: {"A": a, "B": b}, ["A", "B"], id="mapping-of-series"),
    pytest.param(lambda a, b: {"A": a.index, "B": b.index}, ["A", "B"], id="mapping-of-index"),
    pytest.param(lambda a, b: [a.rename("A"), b.rename("B")], ["A", "B"], id="named-series"),
    pytest.param(lambda a, b: [a, b.rename("B")], [0, "B"], id="partly-named-series"),
    pytest.param(lambda a, b: (a.index, b.index.to_numpy()), [0, 1], id="index-and-array"),
])
def test_forms_give_the_same_points(library, form, names):
    result = zelv.refresh_points(form(*_worked_series(
        lambda numbers: OPEN + pd.to_timedelta(numbers, unit="s"))))
    assert (result.times - OPEN).total_seconds().tolist() == WORKED_TIMES
    assert result.counts.tolist() == WORKED_COUNTS
    assert result.names == names


def test_index_and_array_mixed(library):
    # The numpy array holds prices here, not stamps: with a DatetimeIndex that is a TypeError.
    a, b = _worked_series(lambda numbers: OPEN + pd.to_timedelta(numbers, unit="s"))
    with pytest.raises(TypeError, match="holds times and series 1 .* plain numbers"):
        zelv.refresh_points([a, b.to_numpy()])


def test_one_series_alone(library):
    series = pd.Series([1.0, 2.0, 3.0], index=[3, 3, 7], name="A")
    result = zelv.refresh_points(series)
    assert result.times.tolist() == [3, 7]
    assert result.counts.tolist() == [[2], [3]]
    assert result.names == ["A"]


ZONES = ["UTC", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe", "Pacific/Chatham"]


def test_tz_aware_stamps_compare_as_instants(library, rng):
    for case in range(40):
        zones = rng.choice(ZONES, size=rng.integers(1, 5))
        instants = [np.sort(rng.integers(0, 10**12, size=rng.integers(1, 30)))
                    + OPEN.value for _ in zones]
        series = {f"s{i}": pd.Series(np.arange(len(ns), dtype=float),
                                     index=pd.DatetimeIndex(ns).tz_localize("UTC").tz_convert(z))
                  for i, (ns, z) in enumerate(zip(instants, zones))}
        result = zelv.refresh_points(series)
        times, counts = reference([ns.tolist() for ns in instants])
        context = f"case {case}, zones {list(zones)}"
        assert str(result.times.tz) == zones[0], context
        assert result.times.asi8.tolist() == times, context
        assert result.counts.tolist() == counts, context


def _zone_objects():
    """A zone of each kind pandas takes, with its own rules for offsets: a name, a fixed offset,
    dateutil's, pytz's and (Python 3.9 on) zoneinfo's."""
    import dateutil.tz
    import pytz
    zones = [pytest.param("America/New_York", id="name"),
             pytest.param(datetime.timezone(datetime.timedelta(hours=5, minutes=45)),
                          id="fixed-offset"),
             pytest.param(dateutil.tz.gettz("Australia/Lord_Howe"), id="dateutil"),
             pytest.param(pytz.timezone("Pacific/Chatham"), id="pytz")]
    try:
        import zoneinfo
    except ImportError:
        return zones
    return zones + [pytest.param(zoneinfo.ZoneInfo("America/Sao_Paulo"), id="zoneinfo")]


@pytest.mark.parametrize("zone", _zone_objects())
def test_refresh_times_are_pandas_own_conversion_to_the_first_zone(library, rng, zone):
    """The refresh times of tz-aware series are the DatetimeIndex that pandas makes of the
    instants converted to the first series' zone, dtype, zone, name and frequency (none)
    included, for refresh_points and refresh_sample, short series and long ones alike."""
    for case in range(12):
        longest = int(rng.choice([30, 1000]))
        instants = [np.sort(rng.integers(0, 10**12, size=rng.integers(1, longest)))
                    + OPEN.value for _ in range(3)]
        series = {f"s{i}": pd.Series(np.arange(len(ns), dtype=float),
                                     index=pd.DatetimeIndex(ns, name="time").tz_localize("UTC")
                                     .tz_convert(zone if i == 0 else "Asia/Tokyo"))
                  for i, ns in enumerate(instants)}
        times, _ = reference([ns.tolist() for ns in instants])
        expected = (pd.DatetimeIndex(np.array(times, dtype="datetime64[ns]"), name="time")
                    .tz_localize("UTC").tz_convert(zone))
        for form, found in (("refresh_points", zelv.refresh_points(series).times),
                            ("refresh_sample", zelv.refresh_sample(series).index)):
            context = f"case {case}, {form}"
            pd.testing.assert_index_equal(found, expected, exact=True, obj=context)
            assert found.freq is None, context


def test_naive_with_tz_aware_is_a_type_error(library):
    naive = pd.Series([1.0], index=pd.DatetimeIndex([OPEN]))
    aware = pd.Series([1.0], index=pd.DatetimeIndex([OPEN]).tz_localize("Europe/Berlin"))
    with pytest.raises(TypeError, match=r"series 'b' \(datetime64\[ns\], zone Europe/Berlin\) "
                                        "is time-zone aware and series 'a'"):
        zelv.refresh_points({"a": naive, "b": aware})


@pytest.mark.parametrize("index, error, message", [
    pytest.param(pd.DatetimeIndex([OPEN, pd.NaT]), ValueError, "series 'x' holds NaT at position 1",
                 id="nat"),
    pytest.param(pd.DatetimeIndex([pd.NaT, OPEN]).tz_localize("Asia/Tokyo"), ValueError,
                 "series 'x' holds NaT at position 0", id="leading-nat-aware"),
    pytest.param(pd.Index(pd.array([1, None, 3], dtype="Int64")), ValueError,
                 "series 'x' holds missing values", id="nullable-with-na"),
    pytest.param(pd.Index(["a", "b"]), TypeError, "series 'x' has dtype object", id="strings"),
    pytest.param(pd.PeriodIndex(["2026-01", "2026-02"], freq="M"), TypeError,
                 "series 'x' has dtype", id="periods"),
    pytest.param(pd.DatetimeIndex([OPEN, OPEN - pd.Timedelta(1)]), ValueError,
                 "series 'x' decreases at position 1", id="decreasing"),
])
def test_bad_pandas_stamps(library, index, error, message):
    with pytest.raises(error, match=message):
        zelv.refresh_points({"x": pd.Series(np.zeros(len(index)), index=index)})


def test_nullable_integers_without_na_are_stamps(library):
    index = pd.Index(pd.array(WORKED[0], dtype="Int64"))
    result = zelv.refresh_points([index, pd.Index(WORKED[1])])
    assert result.times.tolist() == WORKED_TIMES


def _ticks():
    """The worked example as a long table in time order, with a row of no series."""
    rows = sorted([(t, "A") for t in WORKED[0]] + [(t, "B") for t in WORKED[1]]
                  + [(7, None)])
    return pd.DataFrame({
        "time": OPEN + pd.to_timedelta([t for t, _ in rows], unit="s"),
        "symbol": [s for _, s in rows],
        "price": np.arange(len(rows), dtype=float),
    })


@pytest.mark.parametrize("arguments", [
    pytest.param(lambda ticks: (ticks, {"by": "symbol", "on": "time"}), id="time-column"),
    pytest.param(lambda ticks: (ticks.set_index("time"), {"by": "symbol"}), id="time-index"),
    pytest.param(lambda ticks: (ticks.assign(symbol=ticks.symbol.astype("category")),
                                {"by": "symbol", "on": "time"}), id="categorical-names"),
])
def test_a_long_table_is_split_by_series(library, arguments):
    table, keywords = arguments(_ticks())
    result = zelv.refresh_points(table, **keywords)
    assert result.names == ["A", "B"]
    assert (result.times - OPEN).total_seconds().tolist() == WORKED_TIMES
    assert result.counts.tolist() == WORKED_COUNTS
    assert result.times.name == "time"


@pytest.mark.parametrize("keywords, error, message", [
    pytest.param({"on": "time"}, TypeError, "by= must name its column", id="no-by"),
    pytest.param({"by": "ticker", "on": "time"}, KeyError, "by='ticker' is not a column",
                 id="unknown-by"),
    pytest.param({"by": "symbol", "on": "when"}, KeyError, "on='when' is not a column",
                 id="unknown-on"),
])
def test_bad_table_arguments(library, keywords, error, message):
    with pytest.raises(error, match=message):
        zelv.refresh_points(_ticks(), **keywords)


def test_a_fault_in_a_table_names_its_row(library):
    ticks = _ticks()
    ticks.loc[5, "time"] = OPEN  # the sixth row, series B's third stamp
    assert ticks.symbol[5] == "B"
    with pytest.raises(ValueError, match=r"series 'B' decreases at position 2 \(row 5 of the "
                                         r"table\)"):
        zelv.refresh_points(ticks, by="symbol", on="time")


@pytest.mark.parametrize("series, keywords, error, message", [
    pytest.param([pd.DataFrame({"a": [1]})], {}, TypeError, "series 0 is a DataFrame",
                 id="table-in-a-list"),
    pytest.param([[1, 2]], {"by": "symbol"}, TypeError, "name the columns of a long table",
                 id="by-without-a-table"),
])
def test_bad_forms(library, series, keywords, error, message):
    with pytest.raises(error, match=message):
        zelv.refresh_points(series, **keywords)


ROW_NUMBERS = "a RangeIndex, row numbers rather than time stamps"


@pytest.mark.parametrize("call, message", [
    pytest.param(lambda a, b: zelv.refresh_sample(pd.concat([a, b], ignore_index=True),
                                                  by="symbol", values="price"),
                 "the table's index, .* is " + ROW_NUMBERS + ": name the column of time "
                 "stamps with on=, or make it the index with set_index", id="table-without-on"),
    pytest.param(lambda a, b: zelv.refresh_points(pd.concat([a, b], ignore_index=True),
                                                  by="symbol"),
                 "the table's index", id="points-of-a-table-without-on"),
    pytest.param(lambda a, b: zelv.sample_day(pd.concat([a, b], ignore_index=True), [["A", "B"]],
                                              by="symbol", values="price"),
                 "the table's index", id="sample-day-without-on"),
    pytest.param(lambda a, b: zelv.reduce_day(pd.concat([a, b], ignore_index=True), [["A", "B"]],
                                              by="symbol", values="price"),
                 "the table's index", id="reduce-day-without-on"),
    pytest.param(lambda a, b: zelv.refresh_sample({"A": a.set_index("time")["price"],
                                                   "B": b["price"]}),
                 "the index of series 'B', which holds its time stamps, is " + ROW_NUMBERS
                 + ": give it its stamps as the index", id="series-after-reset-index"),
    pytest.param(lambda a, b: zelv.refresh_points([a["price"], b["price"]]),
                 "the index of series 0", id="two-series-of-row-numbers"),
])
def test_row_numbers_are_never_stamps(library, call, message):
    """A table's row numbers and a Series' RangeIndex are not stamps: taken for them, the
    concatenated table below gives one refresh point where its stamps give three."""
    times = OPEN + pd.to_timedelta([1, 2, 4, 5, 7, 8], unit="s")
    a = pd.DataFrame({"symbol": "A", "time": times[[0, 2, 4]], "price": [1.0, 2.0, 3.0]})
    b = pd.DataFrame({"symbol": "B", "time": times[[1, 3, 5]], "price": [4.0, 5.0, 6.0]})
    assert len(zelv.refresh_sample(pd.concat([a, b], ignore_index=True), by="symbol",
                                   on="time", values="price")) == 3
    with pytest.raises(ValueError, match=message):
        call(a, b)


def test_positions_given_as_an_index_are_stamps(library):
    """Integer stamps that are no RangeIndex, and a RangeIndex passed as the stamps themselves,
    are taken as they are."""
    a = pd.Series([1.0, 2.0, 3.0]).set_axis(np.arange(3))
    b = pd.Series([4.0, 5.0], index=pd.Index([1, 2]))
    assert zelv.refresh_points([a, b]).times.tolist() == [1, 2]
    assert zelv.refresh_points([pd.RangeIndex(3), [1, 2]]).times.tolist() == [1, 2]


AWARE = pd.Series(pd.date_range("2026-03-06 09:30", periods=4, freq="D", tz="America/New_York"))


@pytest.mark.parametrize("stamps, message", [
    pytest.param(AWARE.to_numpy(), r"tz-aware datetimes of one zone, America/New_York, as "
                 r"\.to_numpy\(\) of a tz-aware column gives them: give the column or index "
                 "itself", id="one-zone-across-dst"),
    pytest.param(np.array([t.to_pydatetime().replace(tzinfo=None) for t in AWARE]),
                 r"naive datetime objects become datetime64 with np\.array\(\.\.\., "
                 r"dtype=\"datetime64\[ns\]\"\)", id="naive-objects"),
    pytest.param(np.array([AWARE[0], AWARE[1].tz_localize(None)], dtype=object),
                 "naive and tz-aware datetimes are mixed", id="naive-and-aware"),
])
def test_datetime_objects_are_told_their_fix(library, stamps, message):
    """An object array of datetimes is no stamps; the message names the fix for what it
    holds."""
    assert stamps.dtype == object
    with pytest.raises(TypeError, match=message):
        zelv.refresh_points([stamps])
    assert zelv.refresh_points([pd.DatetimeIndex(AWARE)]).times.tz is not None


@pytest.mark.parametrize("call, message", [
    pytest.param(lambda t: zelv.refresh_points(t, by="symbol", on="time"),
                 "the time column 'time' has dtype object", id="time-column"),
    pytest.param(lambda t: zelv.refresh_points(t.set_index("time"), by="symbol"),
                 "the table's index has dtype object", id="table-index"),
    pytest.param(lambda t: zelv.refresh_points(t["time"].to_numpy(), by=t["symbol"].to_numpy()),
                 "the array of time stamps has dtype object", id="one-array"),
    pytest.param(lambda t: zelv.reduce_day(t, [["a"]], by="symbol", on="time"),
                 "the time column 'time' has dtype object", id="reduce-day"),
])
def test_time_stamps_of_a_table_or_an_array_are_named_as_one_thing(library, call, message):
    ticks = pd.DataFrame({"symbol": ["a", "b"], "time": ["09:30", "09:31"], "price": [1.0, 2.0]})
    with pytest.raises(TypeError, match=message):
        call(ticks)


def test_mixed_utc_offsets_suggest_utc(library):
    stamps = pd.to_datetime(["2026-03-06 09:30-05:00", "2026-03-09 09:30-04:00"])
    assert stamps.dtype == object  # what pandas makes of two offsets
    with pytest.raises(TypeError, match=r"several UTC offsets .* pd\.to_datetime\(\.\.\., "
                                        r"utc=True\)"):
        zelv.refresh_points([stamps])
    result = zelv.refresh_points([pd.to_datetime(stamps, utc=True)])
    assert len(result.times) == 2
