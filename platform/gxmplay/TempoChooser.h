#pragma once
// Chooses the beat a listener would tap from the onset correlations of one
// window, within the requested range.
//
// Every tempo of the range is weighed by how its period shows in the music:
// in the low band (the bass and bass drum below the filter), in the high band
// (hi-hats and snare) and in the order of the two (a snare a beat after the
// bass drum is the backbeat). The beat, its half and double, the bar (three
// or four beats) and the off-beat fractions (2/3, 3/4, 3/2) all take part, so
// a syncopated kick pattern whose accents repeat every three eighths or
// sixteenths does not pull the beat to 2/3 or 3/4 of the tempo, and a bar
// that repeats does not pull it to the bar's length; a mild preference for
// tempi near 110 BPM settles what the music leaves open. When the range holds
// both the winner and its half or double, a second weighing compares the two
// directly. The weights were fitted on generated pieces of many grooves.
#include "platform/gxmplay/OnsetCorrelation.h"

namespace tvl::gxmplay {

class TempoChooser {
public:
    // envRate: onset values per second.
    TempoChooser(double envRate, double lowBpm, double highBpm);

    // The tempo in beats per minute, within the range; 0 when the low band
    // is silent.
    double choose(const OnsetCorrelation &c) const;

    static constexpr int kFeatures = 31;

private:
    double refine(const OnsetCorrelation &c, double bpm) const;

    double envRate_, low_, high_;
};

} // namespace tvl::gxmplay
