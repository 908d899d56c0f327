/*
 * Describes a small shop database as three lists of SQL statements: tables with ordinary rows,
 * rows that hold NULLs, and the constraints those rows break. The NULLs can be inserted only while
 * their columns are still nullable, so the constraints are kept in a list of their own.
 */
#include "fixture.h"

namespace fixture {

// CUSTOMER.NAME and ORDERS.SHIPPED_ON hold NULLs although declared NOT NULL;
// CUSTOMER.EMAIL and ORDERS.AMOUNT are clean; SHIPMENT is empty; PRODUCT is clean.
Script demo()
{
    Script s;
    s.ddl = {
        "CREATE TABLE CUSTOMER (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), "
        "EMAIL VARCHAR(60) NOT NULL)",
        "CREATE TABLE PRODUCT (ID INTEGER NOT NULL PRIMARY KEY, TITLE VARCHAR(40) NOT NULL, "
        "PRICE NUMERIC(10,2) NOT NULL)",
        "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, "
        "CUSTOMER_ID INTEGER NOT NULL REFERENCES CUSTOMER (ID), "
        "PRODUCT_ID INTEGER REFERENCES PRODUCT (ID), "
        "SHIPPED_ON DATE, AMOUNT NUMERIC(12,2) NOT NULL)",
        "CREATE TABLE SHIPMENT (ID INTEGER NOT NULL, CARRIER VARCHAR(20) NOT NULL, NOTE VARCHAR(80))",
        "INSERT INTO CUSTOMER VALUES (1, 'Ada Lovelace', 'ada@example.org')",
        "INSERT INTO CUSTOMER VALUES (2, 'Alan Turing', 'alan@example.org')",
        "INSERT INTO CUSTOMER VALUES (3, 'Grace Hopper', 'grace@example.org')",
        "INSERT INTO PRODUCT VALUES (1, 'Punched cards', 4.50)",
        "INSERT INTO PRODUCT VALUES (2, 'Magnetic tape', 19.90)",
        "INSERT INTO ORDERS VALUES (1, 1, 1, DATE '2024-01-15', 45.00)",
        "INSERT INTO ORDERS VALUES (2, 2, 2, DATE '2024-02-01', 19.90)",
    };
    // Customers 4 and 5 must come before the orders that refer to them. Order 4 also has no
    // product, which breaks nothing because PRODUCT_ID stays nullable.
    s.limboDml = {
        "INSERT INTO CUSTOMER VALUES (4, NULL, 'unknown4@example.org')",
        "INSERT INTO CUSTOMER VALUES (5, NULL, 'unknown5@example.org')",
        "INSERT INTO ORDERS VALUES (3, 3, 1, NULL, 9.00)",
        "INSERT INTO ORDERS VALUES (4, 4, NULL, NULL, 39.80)",
        "INSERT INTO ORDERS VALUES (5, 5, 2, NULL, 19.90)",
    };
    // After these, NAME has two offending rows, customers 4 and 5, and SHIPPED_ON three, orders 3
    // to 5.
    s.setNotNull = {
        "ALTER TABLE CUSTOMER ALTER NAME SET NOT NULL",
        "ALTER TABLE ORDERS ALTER SHIPPED_ON SET NOT NULL",
    };
    return s;
}

} // namespace fixture
