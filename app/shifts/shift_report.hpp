#pragma once
// The printed report of a closed shift, "Arqueo de caja (Corte Z)": what was sold by method,
// the drawer's count against what it should hold, the digital channels declared against the
// system, the notes and the signatures, as lines for an 80 mm paper.
#include <string>

#include <nlohmann/json.hpp>

namespace tiquel::shifts {

using Json = nlohmann::json;

// "13/12/2026, 2:05:09 p. m." in Lima for a stored time text; "-" when there is none.
std::string esPeDateTime(const std::string& iso);

// [{kind, text, value?}] in print order; kind: "title", "center", "heading", "line", "total",
// "result", "note", "signature".
Json shiftReportLines(const Json& shift, const Json& tenant);

}  // namespace tiquel::shifts
