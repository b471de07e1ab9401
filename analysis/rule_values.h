// What the value rules share: the chance budget, and the group's values by position with the
// positions a claim has taken.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/value_encodings.h"

// A rule is claimed where the chance that random values fit it, times the number of places it
// was tried at, is below this: the false claims stay well under one group in 1,000.
inline const double LOG_BUDGET = std::log(1e-4);

// A likely claim, a lead, is made below this, and says how often noise makes it.
inline const double LOG_LIKELY_BUDGET = std::log(1e-2);

inline double LogTrials(size_t trials) {
    return std::log(static_cast<double>(std::max<size_t>(trials, 1)));
}

inline bool WithinBudget(double logChance, size_t trials) {
    return LogTrials(trials) + logChance <= LOG_BUDGET;
}

// Rounded down to two significant digits, as a claim says it: 1 in 300.
inline long long OneIn(double logChance) {
    double n = std::exp(-logChance);
    long long scale = 1;
    while (n >= 100) {
        n /= 10;
        scale *= 10;
    }
    return static_cast<long long>(n) * scale;
}

// Reads the group's values by position: changing rows from the table, the rest from the
// first dump.
class Values {
  public:
    explicit Values(const EncodingRows& rows)
        : rows_(rows), rowOf_(rows.first.size(), -1), taken_(rows.first.size(), 0) {
        for (size_t r = 0; r < rows.rows.size(); ++r)
            rowOf_[rows.rows[r]] = static_cast<long>(r);
    }
    unsigned char At(size_t index, size_t dump) const {
        long r = rowOf_[index];
        return r < 0 ? rows_.first[index]
                     : rows_.values[static_cast<size_t>(r) * rows_.dumps + dump];
    }
    bool Changes(size_t index) const {
        return rowOf_[index] >= 0;
    }
    // Into `row`, whose room is kept from row to row.
    void Row(size_t index, std::vector<long long>& row) const {
        row.resize(rows_.dumps);
        for (size_t k = 0; k < rows_.dumps; ++k)
            row[k] = At(index, k);
    }
    bool Taken(size_t index) const {
        return taken_[index] != 0;
    }
    void Take(const std::vector<size_t>& indices) {
        for (size_t i : indices)
            taken_[i] = 1;
    }

  private:
    const EncodingRows& rows_;
    std::vector<long> rowOf_;
    std::vector<unsigned char> taken_;
};

inline void Claim(Values& v, std::vector<SeriesClaim>& claims, SeriesClaim claim) {
    v.Take(claim.indices);
    claims.push_back(std::move(claim));
}
