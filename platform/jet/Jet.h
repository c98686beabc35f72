#pragma once
// DAO-style access to the station database on SQLite.
//
//   tvl::jet::Database db(path);                 // opens; Error 3024 if missing
//   db.Execute("update db_all set BPM = ? where fid = ?", {bpm, fid});
//   int n = db.RecordsAffected();
//   db.Execute("INSERT_DB_EDIT");                // stored action query by name
//
//   tvl::jet::Recordset rs = db.OpenRecordset("select * from pl_all where pnid = ?", {pnid});
//   while (!rs.Eof()) {                          // DAO's EOF / BOF: Eof() / Bof()
//       QString fid = rs.Fields("FID").AsText(); // case-insensitive names; Value() is the QVariant
//       rs.MoveNext();
//   }
//   rs.Edit(); rs.Fields("Volume") = 5000; rs.Update();    // through the row's key
//   rs.AddNew(); rs.Fields("FID") = fid; rs.Update();
//   rs.setBookmark(rs.LastModified()); int id = rs.Fields("ID").AsLong();
//   rs.Fields("ImageNormal").AppendChunk(piece);  // long binary, piece by piece
//   QByteArray part = rs.Fields("ImageNormal").GetChunk(offset, 32768);
//
//   tvl::jet::QueryDef qd = db.QueryDefs("QU_FindFile");
//   qd.Parameters("sPath") = folder; qd.Parameters("sDName") = name;
//   tvl::jet::Recordset hit = qd.OpenRecordset();   // or qd.Execute() for action queries
//
//   try { ... } catch (const tvl::jet::Error &e) { e.number; e.text; }   // 3022 duplicate key ...
//
// A recordset over SQL or a view reads its rows when it opens; a table opened
// by name reads them on first use, so opening a big table only to AddNew is
// cheap. Rows added through the recordset join it.
//
// Rules kept from Jet: SQL text is Jet's dialect (True/False, now, &, TOP n,
// LIKE with * ? # [..], qualified SET targets), translated per statement;
// values are always bound (? positional, :name named), never pasted in;
// text compares without regard to case (umlauts and "ß" too); Yes/No is
// stored as -1 / 0; dates as "YYYY-MM-DD HH:MM:SS" local time. Every
// statement that writes runs in BEGIN IMMEDIATE (WAL, 30 s busy timeout), so
// programs writing at once wait for each other instead of failing.
// A query read again and again with new values (one small result set after
// another) can use RowReader: prepared once, rows one at a time, columns by
// index, the same values as a recordset.
// Note: use & or || to join texts; + adds numbers as in SQLite.
#include "platform/jet/DBEngine.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/jet/JetFunctions.h"
#include "platform/jet/QueryDef.h"
#include "platform/jet/Recordset.h"
#include "platform/jet/RowReader.h"
#include "platform/jet/TableDef.h"
