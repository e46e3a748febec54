// Which family and model the instrument is and which tests the model offers.
// One variant per model fills the record from one feature table.
#pragma once

class ModelCapabilities {
public:
    enum { FeatureCount = 18 };
    enum Feature {
        EarthBond = 1,
        Continuity = 2,
        Insulation = 3,
        SubstituteLeakage = 4,
        DifferentialLeakage = 5,
        TouchCurrent = 6,
        Flash = 7,
        LoadTest = 15,
        VisualInspection = 16,
        Polarity = 17,
    };

    ModelCapabilities() = default;
    ~ModelCapabilities() = default;

    int getFamily() const { return family; }
    int getModelNumber() const { return modelNumber; }
    void setFamily(int v) { family = v; }
    void setModelNumber(int v) { modelNumber = v; }
    bool hasFeature(int index) const { return index >= 0 && index < FeatureCount && features[index] != 0; }

    unsigned char features[FeatureCount] = {};

protected:
    // Sets family, model number and the model's row of the feature table.
    void fill(int modelNumber);

private:
    int family = 0;       // 2 smaller family, 3 larger family
    int modelNumber = 0;  // 1..6
};

class Halvet : public ModelCapabilities {
public:
    Halvet() { fill(1); }
};
class Brisol : public ModelCapabilities {
public:
    Brisol() { fill(2); }
};
class Dorvan : public ModelCapabilities {
public:
    Dorvan() { fill(3); }
};
class Quorin : public ModelCapabilities {
public:
    Quorin() { fill(4); }
};
class Mirvet : public ModelCapabilities {
public:
    Mirvet() { fill(5); }
};
class Ambrel : public ModelCapabilities {
public:
    Ambrel() { fill(6); }
};
