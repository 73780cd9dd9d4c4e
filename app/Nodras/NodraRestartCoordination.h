#pragma once

// The coordination of a speaker's restart. It holds nothing and does nothing yet.
class NodraRestartCoordination {};
