// The company record printed on labels.
#pragma once

#include "core/MoxString.h"

struct CompanyRecord {
    MoxString Name, Address1, Address2, Address3, Address4, Postcode, ContactNo, LabelText;
};

class MoxCompanyTable {
public:
    static int readCompany(CompanyRecord& out);
    // Updates the first row, or makes it when the table has none.
    static int writeCompany(CompanyRecord& record);
};
