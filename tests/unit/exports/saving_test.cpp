/*
 * Checks how a proposed file name is cleaned and then numbered until it matches no file in the
 * folder.
 */
#include "exports/saving.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::exports;

TEST(Saving, ANameCannotLeaveItsFolderNorHide) {
    // Separators, leading dots, control characters and outer spaces go; accents and inner spaces
    // stay. A name with nothing left becomes "archivo".
    const std::pair<const char*, const char*> table[] = {
        {"Ventas_2026-12-01.xlsx", "Ventas_2026-12-01.xlsx"},
        {"../../etc/passwd", "etcpasswd"},
        {"..\\Ventas.xlsx", "Ventas.xlsx"},
        {".oculto", "oculto"},
        {"Caja\n2\t.xlsx", "Caja2.xlsx"},
        {"  Panadería Ñ.xlsx ", "Panadería Ñ.xlsx"},
        {"...", "archivo"},
        {"", "archivo"},
    };
    for (const auto& [given, safe] : table) EXPECT_EQ(safe_file_name(given), safe) << given;
}

TEST(Saving, AFileAlreadyThereIsNeverOverwritten) {
    tiquel::test::ScratchDir dir;
    EXPECT_EQ(available_path(dir.path(), "Ventas.xlsx"), dir.path() / "Ventas.xlsx");
    std::ofstream(dir.path() / "Ventas.xlsx") << "1";
    // The number goes before the extension, or at the end when there is none, as with LEEME below.
    EXPECT_EQ(available_path(dir.path(), "Ventas.xlsx"), dir.path() / "Ventas (2).xlsx");
    std::ofstream(dir.path() / "Ventas (2).xlsx") << "2";
    EXPECT_EQ(available_path(dir.path(), "Ventas.xlsx"), dir.path() / "Ventas (3).xlsx");
    std::ofstream(dir.path() / "LEEME") << "x";
    EXPECT_EQ(available_path(dir.path(), "LEEME"), dir.path() / "LEEME (2)");
    // The name is cleaned first and numbered afterwards, so it meets the two files already there
    // and becomes (3).
    EXPECT_EQ(available_path(dir.path(), "../Ventas.xlsx"), dir.path() / "Ventas (3).xlsx");
}
