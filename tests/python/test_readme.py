"""The README's Python session, run as it stands in a folder where brickvis
demo has made its pairs: what it shows is what Python prints."""
import doctest
import pathlib
import re

from conftest import run_brickvis

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def test_the_readme_session_prints_what_it_shows(tmp_path, monkeypatch):
    session = re.search(r"```python\n(.*?)```", README.read_text(), re.S).group(1)
    run_brickvis("demo", tmp_path / "brickvis-demo")
    monkeypatch.chdir(tmp_path)
    test = doctest.DocTestParser().get_doctest(session, {}, "README.md", str(README), 0)
    report = []
    runner = doctest.DocTestRunner()
    runner.run(test, out=report.append)
    assert runner.failures == 0, "".join(report)
    assert (tmp_path / "dense.png").exists()
