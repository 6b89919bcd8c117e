import os
from typing import Iterable, Optional, Union

import dask.dataframe
import pandas

_Path = Union[str, "os.PathLike[str]"]

def meta() -> pandas.DataFrame: ...
def read_logs(
    paths_or_glob: Union[_Path, Iterable[_Path]], modern: bool = ..., filter: Optional[str] = ...
) -> dask.dataframe.DataFrame: ...
