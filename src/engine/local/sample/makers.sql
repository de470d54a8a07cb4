-- Makers of the phones of grabli.db (sample of the built-in alias STANDARD1, invented).
-- Model joins grabli.db's Model; the makers past the eighth have no phone in grabli.db yet.
CREATE TABLE makers.db (
  MakerId AUTOINC,
  Model VARCHAR(30) NOT NULL,
  MakerName VARCHAR(40),
  Country VARCHAR(30),
  City VARCHAR(30),
  Founded SMALLINT
);

INSERT INTO makers.db (Model, MakerName, Country, City, Founded) VALUES
  ('Lumora', 'Люмора', 'Україна', 'Київ', 2009),
  ('Orbi', 'Орбі-Телеком', 'Україна', 'Харків', 2012),
  ('Kestrel', 'Кестрел Груп', 'Польща', 'Краків', 2004),
  ('Halvy', 'Гальві', 'Україна', 'Дніпро', 2015),
  ('Vantor', 'Вантор', 'Чехія', 'Брно', 2001),
  ('Nimba', 'Німба', 'Україна', 'Львів', 2017),
  ('Zephra', 'Зефра', 'Литва', 'Вільнюс', 2010),
  ('Tarko', 'Тарко', 'Україна', 'Одеса', 2006),
  ('Borea', 'Борея', 'Україна', 'Запоріжжя', 2019),
  ('Karpa', 'Карпа', 'Україна', 'Ужгород', 2013),
  ('Solvi', 'Сольві', 'Румунія', 'Ясси', 2008),
  ('Dnistra', 'Дністра', 'Молдова', 'Бендери', 2016),
  ('Veles', 'Велес', 'Україна', 'Чернігів', 2003),
  ('Polisa', 'Поліса', 'Україна', 'Житомир', 2018),
  ('Stryba', 'Стриба', 'Україна', 'Вінниця', 2011),
  ('Mriya', 'Мрія-Тех', 'Україна', 'Київ', 2020),
  ('Khvylia', 'Хвиля', 'Україна', 'Миколаїв', 2014),
  ('Sokil', 'Сокіл', 'Україна', 'Полтава', 2007),
  ('Yavir', 'Явір', 'Словаччина', 'Кошиці', 2005),
  ('Zoria', 'Зоря', 'Україна', 'Суми', 2021);
