"""numpy-only use: the package neither needs nor imports pandas."""

import subprocess
import sys
import textwrap


def test_numpy_input_works_where_pandas_cannot_be_imported(library):
    code = textwrap.dedent("""
        import sys
        sys.modules["pandas"] = None  # any import of pandas now fails
        import numpy as np
        import zelv

        result = zelv.refresh_points({"a": [1, 3, 4, 8, 9], "b": np.array([2, 5, 6, 10], "i2")})
        assert result.times.tolist() == [2, 5, 8, 10], result
        sample = zelv.refresh_sample([np.array([1, 2], "M8[ns]")], [np.array([0.5, np.nan])])
        assert sample.values.tolist() == [[0.5], [0.5]], sample
        assert sys.modules["pandas"] is None
        print("ok")
        """)
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, check=False)
    assert child.stdout.strip() == "ok", child.stderr


def test_importing_the_package_leaves_pandas_alone(library):
    code = "import sys, zelv; zelv.refresh_points([[1, 2]]); print('pandas' in sys.modules)"
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, check=False)
    assert child.stdout.strip() == "False", child.stderr
