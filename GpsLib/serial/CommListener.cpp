#include "serial/CommListener.h"

// The subscriber set of the port reader, compiled here beside its only user
// and exported by the library (the extern declaration in the header carries
// the export mark).
template class KavoThread::Observable<CommListener, KavoThread::Mutex>;
