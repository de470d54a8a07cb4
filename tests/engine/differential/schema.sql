-- The textbook schema the differential test loads into a local alias and into the throwaway
-- PostgreSQL cluster: Ukrainian text, decimals with a scale, dates, timestamps, logical values
-- and NULLs. Each statement ends with ";" at the end of a line; the same text runs on both.
CREATE TABLE departments (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL, city VARCHAR(30));
CREATE TABLE employees (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL, dept_id INTEGER,
  salary NUMERIC(10,2), bonus DECIMAL(8,2), hire_date DATE, end_date DATE,
  last_login TIMESTAMP, active BOOLEAN);
CREATE TABLE products (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL, price NUMERIC(10,2),
  weight NUMERIC(6,3), qty INTEGER);
CREATE TABLE sales (id INTEGER PRIMARY KEY, product_id INTEGER, employee_id INTEGER,
  sold_on DATE, sold_at TIMESTAMP, quantity INTEGER, amount NUMERIC(12,2));
CREATE TABLE words (id INTEGER PRIMARY KEY, word VARCHAR(30), note CHAR(10));
INSERT INTO departments VALUES (1, 'Бухгалтерія', 'Київ');
INSERT INTO departments VALUES (2, 'Продажі', 'Львів');
INSERT INTO departments VALUES (3, 'Розробка', 'Харків');
INSERT INTO departments VALUES (4, 'Склад', NULL);
INSERT INTO employees VALUES (1, 'Олена Коваль', 1, 52000, 1500.50, '2019-03-15', NULL, '2024-05-01 09:15:00', TRUE);
INSERT INTO employees VALUES (2, 'Іван Шевчук', 2, 31000.75, NULL, '2020-01-31', '2023-12-31', '2024-04-30 18:45:30', FALSE);
INSERT INTO employees VALUES (3, 'Ґанна Їжак', 2, 45000, 2000, '2021-02-28', NULL, NULL, TRUE);
INSERT INTO employees VALUES (4, 'Євген Бондар', 3, 61000.10, 0, '2018-07-01', '2024-02-29', '2024-02-29 23:59:59', TRUE);
INSERT INTO employees VALUES (5, 'Андрій Ярош', NULL, 1.00, 3.333, '2024-01-31', NULL, '2024-01-01 12:00:00', NULL);
INSERT INTO employees VALUES (6, 'Юлія Щербак', 3, NULL, 250.25, NULL, NULL, NULL, FALSE);
INSERT INTO products VALUES (1, 'Чайник', 1.00, 1.250, 10);
INSERT INTO products VALUES (2, 'Праска', 899.99, 2.000, 0);
INSERT INTO products VALUES (3, 'Ложка', 12.5, 0.045, 250);
INSERT INTO products VALUES (4, 'Ящик', NULL, 7.5, NULL);
INSERT INTO products VALUES (5, 'ґудзик', 0.10, 0.001, 1000);
INSERT INTO sales VALUES (1, 1, 2, '2024-01-31', '2024-01-31 10:30:00', 2, 2.00);
INSERT INTO sales VALUES (2, 2, 2, '2024-02-29', '2024-02-29 12:00:00', 1, 899.99);
INSERT INTO sales VALUES (3, 3, 3, '2024-03-01', '2024-03-01 08:05:10', 12, 150);
INSERT INTO sales VALUES (4, 1, 3, '2023-12-31', '2023-12-31 23:59:59', 1, 1.00);
INSERT INTO sales VALUES (5, 5, NULL, '2024-03-05', NULL, 100, 10);
INSERT INTO words VALUES (1, 'яблуко', 'a');
INSERT INTO words VALUES (2, 'Їжак', 'b');
INSERT INTO words VALUES (3, 'ґанок', NULL);
INSERT INTO words VALUES (4, 'Єнот', 'c');
INSERT INTO words VALUES (5, 'ірис', 'd');
INSERT INTO words VALUES (6, 'гора', 'e');
INSERT INTO words VALUES (7, NULL, 'f');
